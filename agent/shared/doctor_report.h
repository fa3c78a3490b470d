// The doctor report: what a person sends to support when something seems
// wrong. It looks at this computer (settings, the state folder, free space,
// the size of the logs), at what the agent says about itself (its status
// reply), at the last 30 days of activity and at the end of the log, and
// gives a list of checks (a verdict and a sentence each) and the report
// text, which repeats the checks and adds the facts behind them.
//
// The text can be handed out unchanged: no file names, paths, keys or
// tokens. A path shows as "path:" and a short hash keyed with the report
// key, free texts pass through the log's redactor, and at the end this
// computer's name and the login name are replaced ("<this computer>",
// "<you>"). The agent builds it with its live status, its activity and
// the redactor key of its log, so path hashes match the log's; the front
// end builds a smaller one with no status, no activity and a random key.
//
// Only a missing home folder fails the build: any source that can't be read
// turns into a stated line or verdict. Every status key is read tolerantly:
// missing or of another type counts as absent.
//
// Thread-safe: no state; each call reads afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/crypto/blake3.h"
#include "core/json/json_value.h"
#include "core/records/replies.h"
#include "core/state/activity.h"
#include "core/state/state_folder.h"
#include "platform/system_facts.h"

namespace ferrolune::doctor {

// One check: its name, the verdict and a sentence for the person, in clear
// (paths as they are) for the screen; the report text redacts it. In the
// JSON form the keys read name, note, ok.
using Check = records::DoctorItem;

struct Report {
  std::vector<Check> checks;  // in the order they were made
  std::string text;
};

// What the report reads besides the status and the activity.
struct Surroundings {
  config::Home home;
  uint64_t now = 0;  // unix seconds
  std::string version;
  platform::SystemFacts facts;
  std::string host_name;
  std::optional<std::string> user;  // the login name, as USER gives it

  static Surroundings real(std::string_view version);
};

// The note shown with every report.
inline constexpr std::string_view kNote =
    "Read it before you send it. It has no file names, paths, keys or tokens in it. Nothing has "
    "been sent, and Ferrolune can't send it for you.";

// The check on the agent, by name: a caller that found no agent has said
// so in its own words.
inline constexpr std::string_view kAgentCheck = "Background agent";
// The check on the settings, by name: passed, this computer is set up.
inline constexpr std::string_view kSetUpCheck = "Set up";
// The check on the last backup, by name: a caller that found no agent says
// when it was in its own words.
inline constexpr std::string_view kLastBackupCheck = "Last backup";

// Fails only with "there's no home folder for this user".
Result<Report> build_report(const std::optional<json::Value>& status,
                            const std::vector<activity::Entry>& entries, const blake3::Key& key,
                            const Surroundings& around);

// The checks made with no agent: the settings, the state folder, this
// computer's disk and the backup's, and the last backup this computer
// noted. The same failure as build_report.
Result<std::vector<Check>> checks_without_agent(const config::Home& home, uint64_t now);

// "none" for nothing or null, a string's own characters, compact JSON for
// anything else.
std::string value_text(const json::Value* value);
// "moments", "1 minute", "{} minutes", "{} hours" (up to 47 hours), "{} days".
std::string age_text(uint64_t seconds);
// The entries whose kind is exactly "backup", in order.
std::vector<activity::Entry> backup_entries(const std::vector<activity::Entry>& entries);

}  // namespace ferrolune::doctor
