#include "cli/commands/snapshots.h"

#include <fmt/format.h>

#include <algorithm>

#include "agent/shared/lookups.h"
#include "agent/shared/open_local.h"
#include "base/visible.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "cli/console/stop_signals.h"
#include "cli/console/wait_notice.h"
#include "core/json/json_writer.h"
#include "core/restore/at.h"

namespace ferrolune::main {

using cli::print;

namespace {

Result<records::SnapshotsReply> snapshots_here() {
  repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
  return daemon::snapshots_for(*repo, {});
}

}  // namespace

std::string snapshot_lines(const std::vector<repo::Snapshot>& list,
                           const std::optional<std::vector<std::string>>& own) {
  std::string out;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    std::string label = restore::At::naming(*it, list);
    // Another computer's few files read as this one's backup shrunk unless
    // its name is on each of its lines. An agent that doesn't say which are
    // this computer's leaves only numbers two computers share to name.
    bool named = own ? std::find(own->begin(), own->end(), it->id) == own->end()
                     : label != std::to_string(it->seq);
    out += fmt::format("{:>6}  {:<16} {:>10}  {}{}\n", label, ago(it->time_unix),
                       format_size(it->stats.bytes), files_text(it->stats.files),
                       named ? "  from " + visible::escaped(it->host) : std::string());
  }
  return out;
}

Result<void> snapshots_command(bool json) {
  end_on_stop_signals();
  spawn_wait_notice(Waits::kStorage);
  const records::SnapshotsReply reply =
      FL_TRY(ask_or_here<records::Cmd::Snapshots>({}, snapshots_here));
  if (json) {
    print(FL_TRY(json::serialize_json(reply.records)) + "\n");
  } else if (reply.records.empty()) {
    // Nothing at all would read as a command that did nothing.
    print(kNoSnapshots);
  } else {
    print(snapshot_lines(reply.records, reply.own));
  }
  return {};
}

}  // namespace ferrolune::main
