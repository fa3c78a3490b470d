/*
 * Finds saved files by name and renders the result as JSON or as text. One request record serves
 * both routes, the running agent or a repository opened in this process, so both answer the same
 * query. The record found then has its exact paths settled before either output is made. The text
 * maker gets the time as an argument, so it reads no clock itself.
 */
#include "cli/commands/search.h"

#include <fmt/format.h>

#include "agent/shared/open_local.h"
#include "agent/shared/search.h"
#include "base/plural.h"
#include "base/visible.h"
#include "cli/commands/other_computers.h"
#include "cli/commands/print_json.h"
#include "cli/commands/typed_args.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "cli/console/stop_signals.h"
#include "cli/console/wait_notice.h"
#include "platform/clock.h"

namespace ferrolune::main {

using cli::print;

namespace {

// The first flag set wins, in the order tested, so a hit both deleted and on an absent drive reads
// as deleted. With none set, the line gets no remark. For a changed kind, a hit with `dir` true
// reads "a file now; this folder was last seen".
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
  if (hit.kind_changed) {
    return fmt::format("  (a {} now; this {} was last seen {}, snapshot {})",
                       hit.dir ? "file" : "folder", hit.dir ? "folder" : "file", when, hit.seq);
  }
  return {};
}

Result<history::Found> search_here(const records::SearchRequest& request) {
  repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
  return daemon::search_for(*repo, request, never_stop);
}

}  // namespace

bool never_stop() { return false; }

std::string search_text(const history::Found& found, uint64_t now) {
  std::string out;
  // Saying that the whole backup lacks the name is kept for when `others` is empty too.
  if (found.hits.empty()) {
    out += found.others.empty() ? "Nothing in this backup has that name.\n"
                                : "Nothing this computer has saved has that name.\n";
    out += others_text(found.others);
  }
  for (const history::Hit& hit : found.hits) {
    out += fmt::format("{:>10}  {}{}{}\n", format_size_of_file(hit.size),
                       visible::escaped(hit.path), hit.dir ? "/" : "", hit_remark(hit, now));
  }
  // With 120 in total and 50 listed, this says 70 more. The test also keeps the unsigned
  // subtraction from wrapping.
  if (found.total > found.hits.size()) {
    out += fmt::format("And {} more. A longer name narrows it down.\n",
                       found.total - found.hits.size());
  }
  if (found.folders_unread != 0) {
    out += fmt::format(
        "{} couldn't be read, so something could be missing from this list. `ferrolune check` "
        "looks into why.\n",
        plural::count(found.folders_unread, "folder", "folders"));
  }
  // What was found is this computer's alone: the others' files at the same
  // paths may differ, and aren't among these.
  if (!found.hits.empty()) out += others_text(found.others);
  return out;
}

Result<void> search_command(const cli::cmd::Search& c) {
  end_on_stop_signals();
  spawn_wait_notice(Waits::kStorage);
  const records::PointKeys at = point_keys(c.at);
  const records::SearchRequest request{c.limit, c.name, at.seq, at.snapshot};
  history::Found found = FL_TRY(
      ask_or_here<records::Cmd::Search>(request, [&] { return search_here(request); }));
  // A hit the agent found carries its exact bytes beside its text.
  daemon::take_exact_paths(found);
  if (c.json) return print_json(found);
  // The clock is read once, after the search, so every age in the list counts from the same
  // moment.
  print(search_text(found, platform::system_clock().unix_seconds()));
  return {};
}

}  // namespace ferrolune::main
