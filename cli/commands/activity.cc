/*
 * Fetches the activity entries from the agent or from the record here, then prints them as JSON or
 * as text. The text is built entry by entry: the kind picks the layout, and every age is measured
 * from the one `now` passed in. Paths and reasons attached to them go through `visible::escaped`
 * before they join the text.
 */
#include "cli/commands/activity.h"

#include <fmt/format.h>

#include "agent/shared/search.h"
#include "base/plural.h"
#include "base/visible.h"
#include "cli/commands/print_json.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "cli/console/stop_signals.h"
#include "cli/console/wait_notice.h"
#include "core/state/keychain.h"
#include "platform/clock.h"

namespace ferrolune::main {

using cli::print;

namespace {

// Without a `seq` the pass made no snapshot, so the title says nothing new was saved; the counts
// of what was left out and of errors follow either way.
std::string backup_entry(const activity::Entry& e, const std::string& when) {
  std::string title = e.seq ? fmt::format("Snapshot {}: {}, {} new", *e.seq,
                                          files_text(e.files_saved), format_size(e.bytes_new))
                            : std::string("Nothing new saved");
  std::string out = fmt::format("{}: {}, {} left out, {}.\n", when, title, e.files_skipped,
                                plural::count(e.errors, "error", "errors"));
  for (const activity::Saved& s : e.saved) {
    out += fmt::format("    saved {} ({})\n", visible::escaped(s.path),
                       format_size_of_file(s.size));
  }
  // The entry names some of the saved files and carries the rest as a number: with three named and
  // `saved_not_listed` at 7, the three lines are followed by "and 7 more".
  if (e.saved_not_listed != 0) out += fmt::format("    and {} more\n", e.saved_not_listed);
  for (const activity::Problem& p : e.problems) {
    out += fmt::format("    {}: {}\n", visible::escaped(p.path), visible::escaped(p.why));
  }
  for (const activity::Left& l : e.left) {
    out += fmt::format("    left the backup: {} ({}, {}, {})\n", visible::escaped(l.path),
                       visible::escaped(l.why), files_text(l.files), format_size(l.bytes));
  }
  if (e.left_not_listed != 0) out += fmt::format("    and {} more left\n", e.left_not_listed);
  return out;
}

// A kind other than the three tested here falls to the last branch and shows its note, or an empty
// text when it has none, so a new kind still gets a line.
std::string entry_text(const activity::Entry& e, uint64_t now) {
  const std::string when = ago_at(e.time, now);
  if (e.kind == "backup") return backup_entry(e, when);
  std::string out;
  if (e.kind == "skipped") {
    out = when + ": Counted what's skipped.\n";
    for (const activity::Reason& r : e.reasons) {
      out += fmt::format("    {}: {}, {}\n", r.reason, files_text(r.files), format_size(r.bytes));
    }
  } else if (e.kind == "kept_out") {
    out = when + ": New folders that aren't being backed up.\n";
    for (const activity::Left& k : e.kept_out) {
      out += fmt::format("    {} ({}, {}, {})\n", visible::escaped(k.path),
                         visible::escaped(k.why), files_text(k.files), format_size(k.bytes));
    }
  } else {
    // A failed pass's note is its error, which can quote a name.
    out = fmt::format("{}: {}\n", when, visible::escaped(e.note.value_or("")));
  }
  return out;
}

// Reads with the keys from the keychain and opens no backup itself; without keys the failure goes
// back to the caller.
Result<records::ActivityReply> activity_here(const records::ActivityRequest& request) {
  keys::Keys keys = FL_TRY(keychain::load_keys());
  return daemon::activity_for(keys, request);
}

}  // namespace

std::string activity_text(const std::vector<activity::Entry>& entries, uint64_t now) {
  if (entries.empty()) return "Nothing yet.\n";
  std::string out;
  for (const activity::Entry& e : entries) out += entry_text(e, now);
  return out;
}

Result<void> activity_command(const cli::cmd::Activity& c) {
  // Set up ahead of the request so that they are in place for both the agent's answer and the
  // reading done here.
  end_on_stop_signals();
  spawn_wait_notice(Waits::kStorage);
  const records::ActivityRequest request{c.days, c.limit};
  std::vector<activity::Entry> entries =
      FL_TRY(ask_or_here<records::Cmd::Activity>(request, [&] { return activity_here(request); }))
          .entries;
  // JSON keeps a name's exact bytes beside its text; a person sees the
  // name as `ls` and `search` show it, by its own bytes.
  if (c.json) return print_json(entries);
  // Changes the entries in place, so it has to stay after the JSON return above.
  daemon::take_exact_paths(entries);
  print(activity_text(entries, platform::system_clock().unix_seconds()));
  return {};
}

}  // namespace ferrolune::main
