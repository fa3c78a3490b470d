// The threads a restore runs on in the agent, started only by the restore
// handlers (restore_commands.h):
//
// - the restore thread of `restore`: runs the restore on its own so that the
//   request can be answered at once, copies the restore's byte counts into
//   the restore status every 200 ms on a progress thread that it ends and
//   joins before it writes the result (so that no late copy lands on the
//   next restore's status), and writes the result into the status however
//   the restore ended. A restore thread that breaks (throws) logs a panic
//   and leaves the status inactive with kStoppedUnexpectedly.
// - the one-path restore of `restore_file`: the same restore, whose counters
//   are read only once it has ended (a stopped restore tells what it left),
//   on a thread the handler joins before it answers.
//
// Thread-safety: the status is written only under its lock; the restore
// itself never takes it.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "agent/state/agent_state.h"
#include "base/error.h"
#include "core/records/replies.h"
#include "core/restore/restore.h"

namespace ferrolune::daemon {

struct RestoreJob {
  repo::Snapshot snapshot;
  std::optional<std::string> path;  // none: everything
  std::filesystem::path dest;
  std::shared_ptr<control::Control> control;
};

// Starts the restore thread, which gives the final status, or the failure
// it broke with. False when no thread could be started: the status is then
// already ended as broken.
std::optional<std::future<records::RestoreStatus>> start_restore_thread(
    std::shared_ptr<AgentState> state, RestoreJob job);

// Runs one restore on a thread of its own, with `progress`, which its
// caller reads once it has ended; the future's destructor joins it. Throws
// std::system_error when no thread can be started.
std::future<Result<restore::Outcome>> start_file_restore(
    std::shared_ptr<AgentState> state, RestoreJob job,
    std::shared_ptr<restore::RestoreProgress> progress);

}  // namespace ferrolune::daemon
