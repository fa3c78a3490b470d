// The doctor report's text, section by section, and the helpers it shares
// with its callers.
#include "agent/shared/doctor_report.h"

#include <cstdlib>
#include <map>
#include <variant>

#include <fmt/format.h>

#include "agent/shared/doctor_internal.h"
#include "base/plural.h"
#include "base/utf8.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "core/repo/footprint.h"
#include "core/state/logs.h"
#include "platform/clock.h"
#include "platform/host.h"

namespace ferrolune::doctor {
namespace fs = std::filesystem;
using detail::member;
using detail::string_of;
namespace {

// These two cap the lines listed, not the counts: with 35 problems the report says "problems: 35"
// and lists the first 20.
constexpr size_t kListedProblems = 20;
constexpr size_t kListedNotes = 20;
constexpr size_t kLogLines = 400;

void heading(std::string& out, std::string_view title) { out += fmt::format("\n== {} ==\n", title); }

// Whatever is neither a local folder nor S3 falls through to the last answer, so a new kind of
// store would be called hosted until it gets a branch here.
std::string store_kind(const config::StoreConfig& store) {
  if (std::holds_alternative<config::LocalStore>(store)) return "a folder or drive";
  if (std::holds_alternative<config::S3Store>(store)) return "S3 storage of your own";
  return "hosted storage";
}

// The computer's facts come first because they need no settings: when the load failed, the section
// ends after them. Folders, networks and drives go in as counts, which keeps their names out of
// the text.
void setup_section(std::string& out, const Surroundings& around, const Result<config::Loaded>& settings) {
  heading(out, "Setup");
  const platform::SystemFacts& f = around.facts;
  out += fmt::format("Ferrolune {}\nLinux {}\n{}\n{}\n{}\n{} cores\n", around.version, f.kernel,
                     f.os, f.model, f.cpu, f.cores);
  if (!settings) return;
  const config::Config& c = settings->config;
  out += fmt::format("backup in: {}\n", store_kind(c.store));
  out += fmt::format("folders chosen: {}\n", c.sources.size());
  out += fmt::format("named folders only: {}\n", c.only_sources);
  out += fmt::format("folders excluded: {}\n", c.excluded.size());
  out += fmt::format("folders included: {}\n", c.included.size());
  out += fmt::format("upload limit: {} Mbit/s\n", c.upload_limit_mbps);
  out += fmt::format("auto throttle: {}\n", c.auto_throttle);
  out += fmt::format("threads: {}\n", c.threads ? std::to_string(*c.threads) : "default");
  out += fmt::format("keep forever: {}\n", c.keep_forever);
  // Only whether quiet hours are set is printed, as true or false, not the hours themselves.
  out += fmt::format("quiet hours: {}\n", c.quiet_hours.has_value());
  out += fmt::format("blocked networks: {}\n", c.blocked_networks.size());
  out += fmt::format("drive answers: {}\n", c.drives.size());
}

size_t array_size(const json::Value* v) { return v && v->is_array() ? v->size() : 0; }

// Tallies the drives by state, without naming any. The map keeps the states sorted, so equal
// tallies give equal lines whatever the order of the drives. Two drives in state "ready" and one
// with no readable state give {"ready": 2, "unknown": 1}, and a missing list gives {}.
std::string drives_line(const json::Value* drives) {
  std::map<std::string, uint64_t> by_state;
  if (drives && drives->is_array()) {
    for (const json::Value& d : *drives) {
      ++by_state[string_of(member(&d, "state")).value_or("unknown")];
    }
  }
  std::string out = "{";
  for (const auto& [state, count] : by_state) {
    // A JSON string escapes the quote and the backslash, and any control
    // character too, so the line stays one line.
    out += fmt::format("{}{}: {}", out.size() > 1 ? ", " : "", json::write_compact(json::Value(state)),
                       count);
  }
  return out + "}";
}

// Relies on member accepting null and on value_text turning null into "none": an absent key still
// gets its line, and no lookup here needs a check of its own before it.
void status_section(std::string& out, const json::Value* s, const logs::Redactor& redactor) {
  heading(out, "Status");
  if (!s) {
    out += "The agent wasn't running.\n";
    return;
  }
  for (const char* key : {"version", "state", "queued", "protected_files", "protected_bytes",
                          "last_success", "last_seq", "last_verified", "clock_skew_seconds",
                          "low_disk", "low_power", "words_unconfirmed", "waiting_for_storage",
                          "skipped_counting", "history_days"}) {
    out += fmt::format("{}: {}\n", key, value_text(member(s, key)));
  }
  static constexpr std::array<std::array<const char*, 3>, 13> kInside{{
      {"hold", "hold", "reason"},
      {"on trial", "update", "on_trial"},
      {"last instruction", "instruction", "kind"},
      {"hold until", "hold", "until"},
      {"metered network", "network", "metered"},
      {"blocked network", "network", "blocked"},
      {"automatic upload speed", "upload", "auto"},
      {"giving way", "upload", "giving_way"},
      {"upload limit", "upload", "limit_bytes_per_second"},
      {"folders waiting", "changes", "folders"},
      {"next pass", "changes", "next_pass"},
      {"folders watched", "watch", "watched"},
      {"watch limit", "watch", "limit"},
  }};
  for (const auto& [label, object, key] : kInside) {
    // The lookups nest: when the outer object is absent the inner call yields null, the outer call
    // passes it on, and the line reads "none".
    out += fmt::format("{}: {}\n", label, value_text(member(member(s, object), key)));
  }
  out += fmt::format("blocked networks: {}\n", array_size(member(s, "blocked_networks")));
  out += fmt::format("drives: {}\n", drives_line(member(s, "drives")));
  const json::Value* skipped = member(s, "skipped_summary");
  out += fmt::format("skipped: {} folders, {} files, {} bytes\n", value_text(member(skipped, "folders")),
                     value_text(member(skipped, "files")), value_text(member(skipped, "bytes")));
  if (const json::Value* reasons = member(skipped, "reasons"); reasons && reasons->is_array()) {
    for (const json::Value& r : *reasons) {
      out += fmt::format("  {}: {} files, {} bytes\n",
                         redactor.text(string_of(member(&r, "reason")).value_or("")),
                         value_text(member(&r, "files")), value_text(member(&r, "bytes")));
    }
  }
  if (const json::Value* run = member(s, "run"); run && run->is_object()) {
    for (const auto& [key, value] : run->items()) {
      out += fmt::format("this pass, {}: {}\n", key, value_text(&value));
    }
  }
  const json::Value* problems = member(s, "problems");
  out += fmt::format("problems: {}\n", array_size(problems));
  // array_size gives 0 for null or a non-array, so the loop body, which dereferences `problems`,
  // is entered only when there is an array with an element at i.
  for (size_t i = 0; i < std::min(array_size(problems), kListedProblems); ++i) {
    const json::Value& p = (*problems)[i];
    out += fmt::format("  {}: {}\n", redactor.path(utf8::lossy(string_of(member(&p, "path")).value_or(""))),
                       redactor.text(string_of(member(&p, "why")).value_or("")));
  }
}

void footprint_section(std::string& out, const fs::path& state_folder) {
  heading(out, "What's on this computer");
  for (const repo::Held& row : repo::footprint(state_folder)) {
    // An entry the program doesn't know is shown without its own name.
    const std::string label = row.what == repo::kUnknownWhat ? "Something else" : row.name;
    out += fmt::format("{}: {} bytes\n", label, row.bytes);
  }
}

// The status stands for having the agent's key: without it the entries are not looked at, and the
// section says why instead of showing zeros. The totals cover backup entries only, while the notes
// further down come from entries of every kind.
void activity_section(std::string& out, bool with_status, const std::vector<activity::Entry>& entries,
                      const logs::Redactor& redactor) {
  heading(out, "Last 30 days");
  if (!with_status) {
    out += "The record is sealed, and the agent has the key.\n";
    return;
  }
  uint64_t files = 0, fresh = 0, uploaded = 0, errors = 0;
  const std::vector<activity::Entry> backups = backup_entries(entries);
  for (const activity::Entry& e : backups) {
    files += e.files_saved;
    fresh += e.bytes_new;
    uploaded += e.bytes_uploaded;
    errors += e.errors;
  }
  out += fmt::format("backups: {}, files saved: {}, bytes new: {}, bytes uploaded: {}, errors: {}\n",
                     backups.size(), files, fresh, uploaded, errors);
  size_t listed = 0;
  for (const activity::Entry& e : entries) {
    // Entries without a note don't use up the allowance, so the list holds the first 20 notes in
    // the order given, however many silent entries lie between them.
    if (!e.note || listed == kListedNotes) continue;
    ++listed;
    out += fmt::format("{} {}: {}\n", logs::utc(e.time), e.kind, redactor.text(*e.note));
  }
}

void log_section(std::string& out, const fs::path& state_folder, const logs::Redactor& redactor) {
  heading(out, "Log");
  for (const std::string& line : logs::tail(state_folder, kLogLines)) {
    out += redactor.text(line) + "\n";
  }
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "Zoé" is
// four bytes, the last of which is skipped, so it counts as 3.
size_t characters(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Each search resumes after the text just put in. Otherwise a login name of "you" would be found
// again inside "<you>" and the loop would never end. `what` must not be empty, as an empty string
// matches at every position; the length tests in without_names see to that.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

namespace detail {

// The length is measured in characters, not bytes. Very short names are left alone because they
// turn up inside ordinary text: replacing a login name of "ok" would spoil the verdict of every
// check that passed.
std::string without_names(std::string text, std::string_view host_name,
                          const std::optional<std::string>& user) {
  if (characters(host_name) > 2) replace_all(text, host_name, "<this computer>");
  if (user && utf8::valid(*user) && characters(*user) > 2) replace_all(text, *user, "<you>");
  return text;
}

}  // namespace detail

Surroundings Surroundings::real(std::string_view version) {
  // getenv gives null when USER is unset, and a string can't be built from null, hence the test
  // below. The value is copied, so later changes to the environment don't reach it.
  const char* user = std::getenv("USER");
  return Surroundings{config::real_home(),
                      platform::system_clock().unix_seconds(),
                      std::string(version),
                      platform::SystemFacts::read(),
                      platform::host_name(),
                      user ? std::optional<std::string>(user) : std::nullopt};
}

Result<Report> build_report(const std::optional<json::Value>& status,
                            const std::vector<activity::Entry>& entries, const blake3::Key& key,
                            const Surroundings& around) {
  const fs::path state_folder = FL_TRY(config::app_support_dir(around.home));
  const logs::Redactor redactor(key);
  const json::Value* s = status ? &*status : nullptr;
  // Kept as a Result rather than unwrapped with FL_TRY, so settings that fail to load don't stop
  // the report; the checks and the setup section each receive the outcome.
  const Result<config::Loaded> settings = config::load(around.home, nullptr);

  Report report;
  report.checks = detail::make_checks(settings, s, state_folder, around.home, around.now);
  // An alias of report.text, so what the sections append lands in the report that is returned.
  std::string& out = report.text;
  out += "Ferrolune doctor report\n";
  out += fmt::format("Made {}.\n", logs::utc(around.now));
  out += std::string(kNote) + "\n";
  out += "Paths appear as path: and a short hash, so two lines about one file can be matched and "
         "no more.\n";
  heading(out, "Checks");
  for (const Check& c : report.checks) {
    // "ok" is padded to the seven characters of "PROBLEM" so that the names line up. Redaction
    // applies to this copy only; report.checks keeps the clear notes for the screen.
    out += fmt::format("{} {}: {}\n", c.ok ? "ok     " : "PROBLEM", c.name, redactor.text(c.note));
  }
  setup_section(out, around, settings);
  status_section(out, s, redactor);
  footprint_section(out, state_folder);
  activity_section(out, s != nullptr, entries, redactor);
  log_section(out, state_folder, redactor);
  // Must stay after the last section, since it replaces names only in what has been appended so
  // far; text added later would keep them.
  out = detail::without_names(std::move(out), around.host_name, around.user);
  return report;
}

Result<std::vector<Check>> checks_without_agent(const config::Home& home, uint64_t now) {
  const fs::path state_folder = FL_TRY(config::app_support_dir(home));
  // The null status tells make_checks that no agent answered. A failed load is handed over as it
  // is, so it doesn't fail this call.
  return detail::make_checks(config::load(home, nullptr), nullptr, state_folder, home, now);
}

// Strings come out without quotes or escapes, so a state of "idle" reads as idle, while numbers,
// booleans, arrays and objects are written as JSON.
std::string value_text(const json::Value* value) {
  if (!value || value->is_null()) return "none";
  if (value->is_string()) return value->get<std::string>();
  return json::write_compact(*value);
}

// Divisions round down, so 119 seconds is "1 minute". Hours run on to two full days: 172,799
// seconds is "47 hours" and 172,800 is "2 days", so "1 day" never appears.
std::string age_text(uint64_t seconds) {
  if (seconds < 60) return "moments";
  if (seconds < 3600) return plural::count(seconds / 60, "minute", "minutes");
  if (seconds < 172'800) return plural::count(seconds / 3600, "hour", "hours");
  return plural::count(seconds / 86'400, "day", "days");
}

std::vector<activity::Entry> backup_entries(const std::vector<activity::Entry>& entries) {
  std::vector<activity::Entry> out;
  for (const activity::Entry& e : entries) {
    if (e.kind == "backup") out.push_back(e);
  }
  return out;
}

}  // namespace ferrolune::doctor
