/*
 * Answers questions about the backup's past: a file's versions, a search by name and the recent
 * activity. Each command hands `ask_or_here` a request, a reader for the agent's reply and a
 * fallback that does the work here, and gets the same record type from either. That record goes
 * out as JSON, or through a text maker that is given the present time. Paths in the text are
 * escaped first, since a file's name can hold control characters.
 */
#include "cli/commands/history.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "agent/shared/open_local.h"
#include "agent/shared/search.h"
#include "agent/shared/upkeep.h"
#include "base/visible.h"
#include "cli/commands/activity.h"
#include "cli/commands/browse.h"
#include "cli/commands/search.h"
#include "cli/commands/versions.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/gate.h"
#include "cli/console/output.h"
#include "core/json/json_record.h"
#include "core/records/protocol.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/logs.h"
#include "platform/clock.h"

namespace ferrolune::main {

using cli::print;

namespace {

uint64_t now() { return platform::system_clock().unix_seconds(); }

// Both callers use this only when they found nothing, to point at the other computers' backups as
// the next place to look.
std::string others_text(const std::vector<history::OtherComputer>& others) {
  std::string out;
  for (const history::OtherComputer& o : others) {
    out += fmt::format(
        "{} also backs up here, and that wasn't looked through. `ferrolune search <name> --at "
        "{}` looks through its newest.\n",
        visible::escaped(o.host), o.at);
  }
  return out;
}

// No purge date means that nothing is due to remove the copy, so it is said to stay for good.
std::string last_copy(const std::optional<uint64_t>& purge_on) {
  return purge_on ? fmt::format("The last copy stays until at least {}.\n", date_text(*purge_on))
                  : std::string("The last copy stays for good.\n");
}

// The current version is tested first, so it shows no date even if it carries one.
std::string version_note(const history::Version& v) {
  if (v.current) return "this is the current version";
  if (v.purge_on) return "stays until at least " + date_text(*v.purge_on);
  return "stays for good";
}

// At most one remark is given: deleted comes before left, and left before away. The two leading
// spaces belong to the remark, so a hit without one ends its line right after the path.
std::string hit_remark(const history::Hit& hit, uint64_t now) {
  const std::string when = ago_at(hit.time, now);
  if (hit.deleted) return fmt::format("  (deleted, last seen {}, snapshot {})", when, hit.seq);
  if (hit.left) {
    return fmt::format("  (still on this computer, not backed up since {}, snapshot {})", when,
                       hit.seq);
  }
  if (hit.away) {
    return fmt::format("  (on a drive that isn't plugged in, last seen {}, snapshot {})", when,
                       hit.seq);
  }
  return {};
}

// An entry without a snapshot number still reports its counts of files left out and errors, and
// any lists it has, after "Nothing new saved".
std::string backup_entry(const activity::Entry& e, const std::string& when) {
  std::string title = e.seq ? fmt::format("Snapshot {}: {}, {} new", *e.seq,
                                          files_text(e.files_saved), format_size(e.bytes_new))
                            : std::string("Nothing new saved");
  std::string out = fmt::format("{}: {}, {} left out, {} errors.\n", when, title, e.files_skipped,
                                e.errors);
  for (const activity::Saved& s : e.saved) {
    out += fmt::format("    saved {} ({})\n", visible::escaped(s.path), format_size(s.size));
  }
  // The entry may list only some of the saved files: with 5 not listed, the list ends in "and 5
  // more".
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

// Three kinds have a layout of their own. Any other kind prints its note, so an unfamiliar one
// still gets a line, with nothing after the colon when there is no note.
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

// The record is serialized before anything is printed, so a failure there returns its error with
// no partial output.
template <class T>
Result<void> print_json(const T& record) {
  print(FL_TRY(json::serialize_json(record)) + "\n");
  return {};
}

// The settings are needed twice: to open the backup, and for the retention that `versions_of` is
// given.
Result<history::FileHistory> versions_here(const std::filesystem::path& path) {
  config::Config config = FL_TRY(config::load_unchecked());
  repo::Repo::Ref repo = FL_TRY(daemon::open_local(config));
  return daemon::versions_of(*repo, daemon::retention_of(config), path.native());
}

Result<history::Found> search_here(const cli::cmd::Search& c) {
  repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
  return daemon::search(*repo, c.name, c.at, c.limit, never_stop);
}

// This needs the keys but not an open backup, unlike the two fallbacks above.
Result<std::vector<activity::Entry>> activity_here(const cli::cmd::Activity& c) {
  keys::Keys keys = FL_TRY(keychain::load_keys());
  return daemon::recent_activity(keys, c.days, c.limit);
}

}  // namespace

// Keeps what comes before the first space of the log's time, the date. Without a space, `find`
// gives `npos` and the whole text is returned.
std::string date_text(uint64_t unix_seconds) {
  std::string time = logs::utc(unix_seconds);
  return time.substr(0, time.find(' '));
}

bool never_stop() { return false; }

std::string versions_text(const history::FileHistory& h, uint64_t now) {
  std::string out;
  // The wording depends on the other computers: with none, the name can be said to be missing from
  // this backup; with some, only from what this computer saved, as theirs weren't looked through.
  if (h.versions.empty()) {
    out += h.others.empty() ? "Nothing by that name is in this backup. `ferrolune search` looks by "
                              "name.\n"
                            : "This computer hasn't saved anything by that name. `ferrolune "
                              "search` looks by name.\n";
    out += others_text(h.others);
  }
  for (const history::Version& v : h.versions) {
    out += fmt::format("{:>6}  saved {:<16} {:>10}  {}\n", v.seq, ago_at(v.time, now),
                       format_size(v.size), version_note(v));
  }
  // These three tests are independent, unlike those in `hit_remark`: each flag that is set adds
  // its own sentence. They also run when the list of versions is empty.
  if (h.deleted) out += "Deleted from this computer. " + last_copy(h.purge_on);
  if (h.away) {
    out += "It was on a drive that isn't plugged in, so there's no telling what's become of it. " +
           last_copy(h.purge_on);
  }
  if (h.left) {
    out += "Still on this computer, but it's no longer backed up. `ferrolune why` says why. " +
           last_copy(h.purge_on);
  }
  return out;
}

std::string search_text(const history::Found& found, uint64_t now) {
  std::string out;
  if (found.hits.empty()) {
    out += found.others.empty() ? "Nothing in this backup has that name.\n"
                                : "Nothing this computer has saved has that name.\n";
    out += others_text(found.others);
  }
  for (const history::Hit& hit : found.hits) {
    out += fmt::format("{:>10}  {}{}{}\n", format_size(hit.size), visible::escaped(hit.path),
                       hit.dir ? "/" : "", hit_remark(hit, now));
  }
  // `total` can exceed the hits listed: 120 found and 50 listed gives "And 70 more". The test also
  // keeps the unsigned subtraction from wrapping round.
  if (found.total > found.hits.size()) {
    out += fmt::format("And {} more. A longer name narrows it down.\n",
                       found.total - found.hits.size());
  }
  // Said even when there are hits, and also after "nothing has that name", because a folder that
  // couldn't be read might have held a match.
  if (found.folders_unread != 0) {
    out += fmt::format(
        "{} folders couldn't be read, so something could be missing from this list. `ferrolune "
        "check` looks into why.\n",
        found.folders_unread);
  }
  return out;
}

// One `now` serves all the entries, so their ages are measured from the same moment.
std::string activity_text(const std::vector<activity::Entry>& entries, uint64_t now) {
  if (entries.empty()) return "Nothing yet.\n";
  std::string out;
  for (const activity::Entry& e : entries) out += entry_text(e, now);
  return out;
}

// The check on who is asking comes first, before the agent is asked or any key or backup is opened
// here. The path goes through `from_here` for the request and for the fallback alike, so both look
// up the same file; the agent can't be expected to share this process's working folder.
Result<void> versions_command(const cli::cmd::Versions& c) {
  FL_CHECK(require_app_parent());
  history::FileHistory h = FL_TRY(ask_or_here<history::FileHistory>(
      records::requests::versions(from_here(c.path).native()),
      read_whole<history::FileHistory>, [&] { return versions_here(from_here(c.path)); }));
  if (c.json) return print_json(h);
  print(versions_text(h, now()));
  if (h.versions.empty()) {
    // Nothing saved by that name is a failed lookup, as `ls` of a folder
    // not in the backup is; the lines above say all there is to say.
    std::fflush(stdout);
    // `_Exit` runs no destructors or exit handlers and needn't write out buffered output, so the
    // flush above has to come first or the explanation could be lost.
    std::_Exit(1);
  }
  return {};
}

Result<void> search_command(const cli::cmd::Search& c) {
  history::Found found = FL_TRY(ask_or_here<history::Found>(
      records::requests::search(c.name, c.limit, point_keys(c.at)),
      [](json::Value reply) -> Result<history::Found> {
        history::Found read = FL_TRY(read_whole<history::Found>(std::move(reply)));
        // Only a reply from the agent goes through this step; hits found by `search_here` are used
        // as they come.
        daemon::take_exact_paths(read);
        return read;
      },
      [&] { return search_here(c); }));
  if (c.json) return print_json(found);
  print(search_text(found, now()));
  return {};
}

// The agent's reply holds the list under "entries", while the fallback returns the list itself.
// Both become the same vector, so the JSON printed is the bare list whichever one answered.
Result<void> activity_command(const cli::cmd::Activity& c) {
  std::vector<activity::Entry> entries = FL_TRY(ask_or_here<std::vector<activity::Entry>>(
      records::requests::activity(c.days, c.limit),
      read_member<std::vector<activity::Entry>>("entries"), [&] { return activity_here(c); }));
  if (c.json) return print_json(entries);
  print(activity_text(entries, now()));
  return {};
}

}  // namespace ferrolune::main
