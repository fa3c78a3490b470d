// The threads restores run on in the agent (agent/state/restore_threads.h),
// every one started through the agent's launcher (threads.h):
//
// - "restore", the restore thread of `restore`: runs the restore, copies its
//   byte counts into the restore status every 200 ms on a "restore-status"
//   thread that it ends and joins before it writes the result (so that no
//   late copy lands on the next restore's status), and writes the result
//   into the status however the restore ended. A restore thread that breaks
//   (throws) logs a panic and leaves the status inactive with
//   kStoppedUnexpectedly.
// - "restore-file", the one-path restore of `restore_file`: the same
//   restore, whose counters are read only once it has ended (a stopped
//   restore tells what it left), on a thread its caller joins.
//
// Each gives memory back to the system once its restore is over.
//
// Thread-safety: stateless; restores may start from any thread at once.
#pragma once

#include <memory>

#include "agent/state/restore_threads.h"

namespace ferrolune::daemon {

std::shared_ptr<RestoreThreads> restore_threads();

}  // namespace ferrolune::daemon
