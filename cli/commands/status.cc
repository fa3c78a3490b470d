#include "cli/commands/status.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "agent/shared/agent_notes.h"
#include "agent/shared/agent_start.h"
#include "agent/shared/doctor_report.h"
#include "base/lines.h"
#include "base/visible.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "cli/console/skipped_summary.h"
#include "core/json/json_writer.h"
#include "core/records/shapes.h"
#include "core/state/quiet_hours.h"
#include "platform/clock.h"

namespace ferrolune::main {
namespace {

using records::StatusReply;

constexpr size_t kProblemsShown = 10;

// Every text of the reply reaches the terminal escaped: problem paths and
// drive names are whatever names files and volumes carry, escape sequences
// and line breaks included.
std::string line(std::string_view text) { return visible::escaped(text) + "\n"; }

std::string line_if(const std::optional<std::string>& text) {
  return text ? line(*text) : std::string();
}

// A note the agent words over several lines (the settings' problems, one a
// line) keeps its line breaks, each line escaped on its own.
std::string lines_if(const std::optional<std::string>& text) {
  return text ? shown_lines(*text) : std::string();
}

// How far the running pass has got: of the whole only for the first backup,
// the one pass whose size is known before it ends.
std::string progress_line(const StatusReply& reply) {
  if (!reply.run) return {};
  uint64_t bytes = reply.run->bytes_seen;
  std::optional<uint64_t> total;
  if (reply.first_backup) {
    total = reply.first_backup->bytes_total;
    if (total) bytes = reply.first_backup->bytes_done;
  }
  return fmt::format("So far {}, {}{}.\n", files_text(reply.run->files_seen), format_size(bytes),
                     total ? " of " + format_size(*total) : std::string());
}

// When the last backup that went through was, and what it holds.
std::string last_backup_line(uint64_t when, uint64_t bytes, uint64_t now) {
  return fmt::format("Last backup {}, {}\n", ago_at(when, now), format_size(bytes));
}

// What has been saved, what went wrong and what asks for the person.
std::string head_lines(const StatusReply& reply, uint64_t now) {
  std::string out = line(records::state_shown(reply.state.value_or("unknown"), reply.waiting_for));
  if (reply.state == "backing up") out += progress_line(reply);
  // Whether changes wait, for what and until when: the agent words it.
  out += line_if(reply.changes.note);
  out += "End-to-end encrypted. Only you hold the key.\n";
  out += reply.last_success ? last_backup_line(*reply.last_success, reply.protected_bytes, now)
                            : "No backup yet\n";
  out += line_if(reply.last_error);
  if (reply.upkeep_error) out += "Upkeep didn't finish: " + line(*reply.upkeep_error);
  if (reply.words_unconfirmed) {
    out += "Nothing is uploaded until you've confirmed your 24 words. Run `ferrolune "
           "confirm-words`, and `ferrolune words` to see them again first.\n";
  }
  return out;
}

std::string note_lines(const StatusReply& reply) {
  std::string out = line_if(reply.storage_wait ? reply.storage_wait->note : std::nullopt);
  out += lines_if(reply.hold ? reply.hold->note : std::nullopt);
  out += line_if(reply.update.note);
  out += line_if(reply.low_power_note);
  out += line_if(reply.upload.note);
  out += line_if(reply.copied ? reply.copied->note : std::nullopt);
  out += line_if(reply.clock_note);
  out += line_if(reply.low_disk_note);
  out += line_if(reply.watch ? reply.watch->note : std::nullopt);
  // A hold for the settings says so in its own note.
  if (!reply.hold || reply.hold->reason != "settings") out += lines_if(reply.settings_note);
  if (reply.clock_note) out += "Turn on automatic date and time: `timedatectl set-ntp true`.\n";
  if (reply.copied) out += "If that's right, `ferrolune continue-as-this-mac` puts this away.\n";
  return out;
}

// The backup's own problems (no path) are the texts with lines of their own.
bool said_above(const StatusReply& reply, const std::string& why) {
  return why == reply.last_error || why == reply.upkeep_error ||
         (reply.storage_wait && why == reply.storage_wait->note);
}

std::string list_lines(const StatusReply& reply, uint64_t now) {
  std::string out;
  // Nothing for the person to do: it says so, lest it read as a warning.
  if (reply.changes.walk_owed) {
    out += fmt::format(
        "Ferrolune looks through all your files by {} in case it missed a change; nothing needs "
        "doing.\n",
        schedule::moment_text(*reply.changes.walk_owed, now));
  }
  for (const records::DriveShown& drive : reply.drives) out += line(drive.note);
  size_t shown = 0;
  for (const records::PathAndWhy& p : reply.problems) {
    if (p.path.empty() && said_above(reply, p.why)) continue;
    if (shown++ == kProblemsShown) break;
    // A path can run to thousands of bytes, and its error's words name it
    // again: both keep its start and its end.
    out += visible::escaped(visible::short_path(p.path)) + ": " +
           line(visible::with_short_path(p.why, p.path));
  }
  for (const std::string& pack : reply.unreadable) {
    // A name that didn't read is empty: there is no pack to name.
    if (!pack.empty()) {
      out += "In storage but not readable with this key, so left out: " + line(pack);
    }
  }
  return out;
}

// A computer set up saves nothing with no agent running: how to start one
// here, and what saves meanwhile.
std::string agent_start_line() {
  Result<std::string> start = daemon::agent_start_command();
  if (!start) return {};
  return fmt::format("Start it with {}. Nothing is saved until it runs, or until you run "
                     "`ferrolune backup-now`.\n",
                     *start);
}

// The last backup as this computer noted it after the pass, which the
// agent reads too; nothing when none is noted.
std::string noted_backup_line(uint64_t now) {
  Result<std::filesystem::path> folder = config::app_support_dir(config::real_home());
  if (!folder) return {};
  const std::optional<records::LastGood> good = daemon::read_last_good(*folder);
  return good ? last_backup_line(good->time, good->bytes, now) : std::string();
}

// With no agent, what this computer tells by itself: once set up, when the
// last backup was and how to start the agent, then each doctor check that
// found something, but those on the agent and the last backup, said above.
std::string without_agent_lines(uint64_t now) {
  const std::vector<doctor::Check> checks =
      doctor::checks_without_agent(config::real_home(), now).value_or(std::vector<doctor::Check>());
  const bool set_up = std::ranges::any_of(checks, [](const doctor::Check& check) {
    return check.name == doctor::kSetUpCheck && check.ok;
  });
  std::string out = set_up ? noted_backup_line(now) + agent_start_line() : std::string();
  for (const doctor::Check& check : checks) {
    if (!check.ok && check.name != doctor::kAgentCheck && check.name != doctor::kLastBackupCheck) {
      out += line(check.note);
    }
  }
  return out;
}

}  // namespace

std::string shown_lines(std::string_view text) {
  std::string out;
  for (std::string_view each : lines::split(text)) out += line(each);
  return out;
}

std::string status_text(const StatusReply& reply, uint64_t now) {
  return head_lines(reply, now) + note_lines(reply) +
         skipped_summary_line(reply.skipped_summary, now) + list_lines(reply, now);
}

Result<void> status_command(bool as_json) {
  std::optional<Answer<records::Cmd::Status>> reply = ask_to_show<records::Cmd::Status>({});
  if (!reply && as_json) {
    cli::print("{\"state\":\"not running\"}\n");
  } else if (!reply) {
    cli::print(std::string(kAgentNotRunning) +
               without_agent_lines(platform::system_clock().unix_seconds()));
  } else if (as_json) {
    cli::print(json::write_compact(reply->sent) + "\n");
  } else {
    cli::print(status_text(reply->read, platform::system_clock().unix_seconds()));
  }
  return {};
}

}  // namespace ferrolune::main
