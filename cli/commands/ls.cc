/*
 * Lists one folder as a snapshot holds it. The request goes through ask_or_here, and list_here
 * answers the same request in this process when that falls back to it. Both ways end in an
 * LsReply, so entry_lines formats either one alike. A failure at any step returns before anything
 * of the listing is printed.
 */
#include "cli/commands/ls.h"

#include <cstdio>

#include <fmt/format.h>

#include "agent/shared/lookups.h"
#include "agent/shared/open_local.h"
#include "base/visible.h"
#include "cli/commands/typed_args.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "cli/console/stop_signals.h"
#include "cli/console/wait_notice.h"
#include "core/records/path_text.h"
#include "core/records/protocol.h"
#include "core/restore/history.h"

namespace ferrolune::main {

Result<repo::Snapshot> pick_from(repo::Repo& repo, const std::vector<repo::Snapshot>& list,
                                 const std::optional<restore::At>& at) {
  // A snapshot named by the person is looked for in the whole list, so latest_own's narrowing to
  // this computer's snapshots doesn't apply to it.
  if (at) return at->pick_one(list);
  std::optional<repo::Snapshot> latest = daemon::latest_own(repo, list);
  if (!latest) return fail(history::nothing_of_own(list));
  return std::move(*latest);
}

namespace {

// The listing without an agent: the snapshot the request names, or this
// computer's newest.
Result<records::LsReply> list_here(const records::LsRequest& request) {
  repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
  const std::vector<repo::Snapshot> list = FL_TRY(repo->snapshots(false));
  // The selector is rebuilt from the request's own two fields, so the fallback looks for what the
  // agent was asked for. With neither set, pick_from takes the newest of this computer.
  repo::Snapshot snapshot =
      FL_TRY(pick_from(*repo, list, restore::At::named(request.seq, request.snapshot)));
  return daemon::listing_of(*repo, list, snapshot, request);
}

// The exact bytes of a text the reply carries twice, as text and, when it
// isn't UTF-8, as base64.
std::string exact(const std::string& text, const std::optional<std::string>& base64) {
  if (!base64) return text;
  // Base64 that can't be decoded falls back to the text form, so an entry is still shown.
  return records::from_exact(*base64).value_or(text);
}

}  // namespace

// Escaping comes after the exact bytes are chosen, so control characters in a name or a link's
// target don't reach the terminal raw. A size wider than ten columns pushes its name to the right
// and isn't cut.
std::string entry_lines(const std::vector<records::LsEntry>& entries) {
  std::string out;
  for (const records::LsEntry& e : entries) {
    std::string shown = visible::escaped(exact(e.name, e.name_base64));
    if (e.dir) shown += "/";
    if (e.target) shown += " -> " + visible::escaped(exact(*e.target, e.target_base64));
    out += fmt::format("{:>10}  {}\n", format_size_of_file(e.size), shown);
  }
  return out;
}

Result<void> ls_command(const cli::cmd::Ls& c) {
  end_on_stop_signals();
  spawn_wait_notice(Waits::kStorage);
  const records::PointKeys at = point_keys(c.at);
  // The path is resolved here, before it is sent, because a relative one is meant from this
  // command's working folder, not the agent's.
  const records::LsRequest request{from_here(c.path).native(), at.seq, at.snapshot, std::nullopt};
  const records::LsReply listed =
      FL_TRY(ask_or_here<records::Cmd::Ls>(request, [&] { return list_here(request); }));
  cli::print(entry_lines(listed.entries));
  return {};
}

}  // namespace ferrolune::main
