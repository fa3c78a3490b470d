/*
 * Carries out one prune and tells its outcome. The command passes `prune_here` along as the
 * fallback, so either way a single `PruneReport` comes back and `prune_text` words it. A failure
 * at any step returns before a report is printed.
 */
#include "cli/commands/prune.h"

#include <fmt/format.h>

#include "agent/shared/open_local.h"
#include "agent/shared/upkeep.h"
#include "agent/state/prune_reason.h"
#include "base/plural.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/job_progress_line.h"
#include "cli/console/output.h"
#include "cli/console/stop_signals.h"
#include "cli/console/wait_notice.h"
#include "core/records/shapes.h"
#include "core/state/activity.h"
#include "core/state/loader.h"

namespace ferrolune::main {

using cli::print;

namespace {

Result<retention::PruneReport> prune_here(control::Control& control,
                                         upkeep::JobProgress& progress) {
  config::Config config = FL_TRY(config::load_checked());
  repo::Repo::Ref repo = FL_TRY(daemon::refuse_while_taking_over(config));
  // A failed prune returns here and so leaves no entry in the activity list.
  retention::PruneReport report = FL_TRY(daemon::prune(*repo, config, control, &progress));
  // Listed in `activity` as the agent lists the prunes it runs.
  if (report.snapshots_removed != 0) {
    (void)activity::add(repo->state_folder(), repo->keys(),
                        activity::upkeep(daemon::pruned_text(daemon::PruneWhy::Asked,
                                                             report.snapshots_removed)));
  }
  // An entry that couldn't be added is ignored: the snapshots are already gone, and the report
  // still has to say so.
  return report;
}

}  // namespace

std::string prune_text(const retention::PruneReport& r) {
  std::string out = fmt::format("Removed {} and {}, rewrote {}, freed {}.\n",
                                plural::count(r.snapshots_removed, "snapshot", "snapshots"),
                                plural::count(r.packs_deleted, "pack", "packs"),
                                r.packs_rewritten, format_size(r.stored_bytes_freed));
  // The cold storage line appears only when packs moved, so `more_for_cold` alone adds nothing.
  if (r.packs_moved_cold != 0) {
    out += fmt::format("Moved {} to cold storage{}.\n", format_size(r.stored_bytes_to_cold),
                       r.more_for_cold ? ", with more to go next time" : "");
  }
  return out;
}

Result<void> prune_command() {
  // Before the notice's thread, so that only the waiting thread takes them.
  const Stopping stopping = stop_work_on_signals();
  spawn_wait_notice();
  // `stopping` serves both ways: passed on for the asking, and through its `control` for a prune
  // run here. The lambda borrows it, so it has to outlive this call.
  const retention::PruneReport report = FL_TRY(ask_or_here_showing<records::Cmd::Prune>(
      {}, kPruningWord, stopping,
      [&](upkeep::JobProgress& progress) { return prune_here(*stopping.control, progress); }));
  print(prune_text(report));
  return {};
}

}  // namespace ferrolune::main
