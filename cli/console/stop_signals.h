// Stopping a long command that the front end does in its own process
// (backup-now, restore, check, prune), or waits on the agent for (restore),
// when SIGINT or SIGTERM comes: the first signal stops the work (the
// command's run control, so that the work ends at its next checkpoint and
// lets go of what it holds, its lease in storage, the work lock; or the
// question to the agent, which then stops the work there), and the command
// ends with what the work says of its stop; a second signal ends the
// process at once with status 143.
//
// A command that a stop signal ended exits with 128 and the signal's number
// (130 for SIGINT, 143 for SIGTERM), as a shell reports a command that the
// signal ended, whether the work ran here or in the agent.
//
// Main thread only, before the work starts any thread, once per process:
// the signals are blocked in the calling thread, and so in every thread
// started after it, and a detached thread waits for them.
#pragma once

#include <functional>
#include <memory>

#include "core/control/control.h"

namespace ferrolune::main {

inline constexpr int kSecondSignalStatus = 143;

// `stop` runs on the waiting thread when the first signal comes.
void on_stop_signals(std::function<void()> stop);
void stop_on_signals(std::shared_ptr<control::Control> control);

// The first stop signal this process took, or 0 before any came.
int stop_signal();

// The exit status of a command that failed: 128 + the stop signal once one
// came, else `failed`.
int status_after_stop(int failed);

}  // namespace ferrolune::main
