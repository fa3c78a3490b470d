// Stopping a long command that the front end does in its own process
// (backup-now, restore, check, prune) when SIGINT or SIGTERM comes: the
// first signal stops the command's run control, so that the work ends at
// its next checkpoint and lets go of what it holds (its lease in storage,
// the work lock) before the process exits with the work's "stopped" error;
// a second signal ends the process at once with status 143.
//
// Main thread only, before the work starts any thread: the signals are
// blocked in the calling thread, and so in every thread started after it,
// and a detached thread waits for them.
#pragma once

#include <memory>

#include "core/control/control.h"

namespace ferrolune::main {

inline constexpr int kSecondSignalStatus = 143;

void stop_on_signals(std::shared_ptr<control::Control> control);

}  // namespace ferrolune::main
