#include "cli/commands/snapshots.h"

#include <fmt/format.h>

#include "agent/shared/lookups.h"
#include "agent/shared/open_local.h"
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

Result<std::vector<repo::Snapshot>> list_snapshots() {
  records::SnapshotsReply reply = FL_TRY(ask_or_here<records::Cmd::Snapshots>({}, snapshots_here));
  return std::move(reply.records);
}

}  // namespace

std::string snapshot_lines(const std::vector<repo::Snapshot>& list) {
  std::string out;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    std::string label = restore::At::naming(*it, list);
    bool plain = label == std::to_string(it->seq);
    out += fmt::format("{:>6}  {:<16} {:>10}  {}{}\n", label, ago(it->time_unix),
                       format_size(it->stats.bytes), files_text(it->stats.files),
                       plain ? std::string() : "  from " + it->host);
  }
  return out;
}

Result<void> snapshots_command(bool json) {
  end_on_stop_signals();
  spawn_wait_notice(Waits::kStorage);
  std::vector<repo::Snapshot> list = FL_TRY(list_snapshots());
  if (json) {
    print(FL_TRY(json::serialize_json(list)) + "\n");
  } else if (list.empty()) {
    // Nothing at all would read as a command that did nothing.
    print(kNoSnapshots);
  } else {
    print(snapshot_lines(list));
  }
  return {};
}

}  // namespace ferrolune::main
