#include "cli/commands/status.h"

#include <optional>

#include <fmt/format.h>

#include "base/visible.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "cli/console/skipped_summary.h"
#include "core/json/json_members.h"
#include "core/json/json_writer.h"
#include "core/records/protocol.h"
#include "core/state/logs.h"
#include "core/state/quiet_hours.h"
#include "platform/clock.h"

namespace ferrolune::main {
namespace {

constexpr size_t kProblemsShown = 10;

// Every text of the reply reaches the terminal escaped: problem paths and
// drive names are whatever names files and volumes carry, escape sequences
// and line breaks included.
std::string line(std::string_view text) { return visible::escaped(text) + "\n"; }

std::string line_if(const std::optional<std::string>& text) {
  return text ? line(*text) : std::string();
}

std::optional<std::string> note_of(const json::Value& reply, std::string_view key) {
  const json::Value* object = json::object_member(reply, key);
  return object ? json::text_member(*object, "note") : std::nullopt;
}

const json::Value* array_member(const json::Value& reply, std::string_view key) {
  const json::Value* m = json::member(reply, key);
  return m != nullptr && m->is_array() ? m : nullptr;
}

// How far the running pass has got: of the whole only for the first backup,
// the one pass whose size is known before it ends.
std::string progress_line(const json::Value& reply) {
  const json::Value* run = json::object_member(reply, "run");
  if (run == nullptr) return {};
  uint64_t bytes = json::unsigned_member(*run, "bytes_seen").value_or(0);
  std::optional<uint64_t> total;
  if (const json::Value* first = json::object_member(reply, "first_backup")) {
    total = json::unsigned_member(*first, "bytes_total");
    if (total) bytes = json::unsigned_member(*first, "bytes_done").value_or(bytes);
  }
  return fmt::format("So far {}, {}{}.\n",
                     files_text(json::unsigned_member(*run, "files_seen").value_or(0)),
                     format_size(bytes), total ? " of " + format_size(*total) : std::string());
}

// Changes wait only while the passes' credit is spent, for minutes at most.
std::string next_pass_line(const json::Value& reply, uint64_t now) {
  const json::Value* changes = json::object_member(reply, "changes");
  std::optional<uint64_t> next = changes ? json::unsigned_member(*changes, "next_pass") : std::nullopt;
  if (!next) return {};
  return fmt::format("Changes are waiting. The next backup starts at {}.\n",
                     schedule::moment_text(*next, now));
}

// What has been saved, what went wrong and what asks for the person.
std::string head_lines(const json::Value& reply, uint64_t now) {
  const std::optional<std::string> state = json::text_member(reply, "state");
  std::string out = line(state.value_or("unknown"));
  if (state == "backing up") out += progress_line(reply);
  if (state == "idle") out += next_pass_line(reply, now);
  out += "End-to-end encrypted. Only you hold the key.\n";
  if (auto last = json::unsigned_member(reply, "last_success")) {
    out += fmt::format("Last backup {}, {}\n", ago_at(*last, now),
                       format_size(json::unsigned_member(reply, "protected_bytes").value_or(0)));
  } else {
    out += "No backup yet\n";
  }
  out += line_if(json::text_member(reply, "last_error"));
  if (auto upkeep = json::text_member(reply, "upkeep_error")) {
    out += "Upkeep didn't finish: " + line(*upkeep);
  }
  const json::Value* words = json::member(reply, "words_unconfirmed");
  if (words && words->is_boolean() && words->get<bool>()) {
    out += "Nothing is uploaded until you've confirmed your 24 words. Run `ferrolune "
           "confirm-words`.\n";
  }
  return out;
}

std::string note_lines(const json::Value& reply) {
  std::string out = line_if(note_of(reply, "storage_wait"));
  for (const char* key : {"hold", "update"}) out += line_if(note_of(reply, key));
  out += line_if(json::text_member(reply, "low_power_note"));
  for (const char* key : {"upload", "copied"}) out += line_if(note_of(reply, key));
  const std::optional<std::string> clock = json::text_member(reply, "clock_note");
  out += line_if(clock);
  out += line_if(json::text_member(reply, "low_disk_note"));
  // A hold for the settings says so in its own note.
  const json::Value* hold = json::object_member(reply, "hold");
  if (!hold || json::text_member(*hold, "reason") != "settings") {
    out += line_if(json::text_member(reply, "settings_note"));
  }
  if (clock) out += "Turn on automatic date and time: `timedatectl set-ntp true`.\n";
  if (json::object_member(reply, "copied")) {
    out += "If that's right, `ferrolune continue-as-this-mac` puts this away.\n";
  }
  return out;
}

std::string list_lines(const json::Value& reply) {
  std::string out;
  if (const json::Value* changes = json::object_member(reply, "changes")) {
    if (auto owed = json::unsigned_member(*changes, "walk_owed")) {
      out += fmt::format(
          "A change may not have been heard about, so a look through everything is due by "
          "{}.\n",
          logs::utc(*owed));
    }
  }
  if (const json::Value* drives = array_member(reply, "drives")) {
    for (const json::Value& drive : *drives) out += line(json::text_member(drive, "note").value_or(""));
  }
  if (const json::Value* problems = array_member(reply, "problems")) {
    for (size_t i = 0; i < problems->size() && i < kProblemsShown; ++i) {
      const json::Value& p = (*problems)[i];
      out += visible::escaped(json::text_member(p, "path").value_or("")) + ": " +
             line(json::text_member(p, "why").value_or(""));
    }
  }
  if (const json::Value* unreadable = array_member(reply, "unreadable")) {
    for (const json::Value& pack : *unreadable) {
      if (pack.is_string()) {
        out += "In storage but not readable with this key, so left out: " +
               line(pack.get<std::string>());
      }
    }
  }
  return out;
}

}  // namespace

std::string status_text(const json::Value& reply, uint64_t now) {
  return head_lines(reply, now) + note_lines(reply) +
         skipped_summary_line(json::member(reply, "skipped_summary"), now) + list_lines(reply);
}

Result<void> status_command(bool as_json) {
  std::optional<json::Value> reply = daemon::ask(records::requests::plain(records::Cmd::Status));
  if (!reply) {
    cli::print(as_json ? std::string_view("{\"state\":\"not running\"}\n") : kAgentNotRunning);
  } else if (as_json) {
    cli::print(json::write_compact(*reply) + "\n");
  } else {
    cli::print(status_text(*reply, platform::system_clock().unix_seconds()));
  }
  return {};
}

}  // namespace ferrolune::main
