// Stopping a long command that the front end does in its own process
// (backup-now, restore, check, prune), or waits on the agent for (restore),
// when SIGINT or SIGTERM comes: the first signal stops the work (the
// command's run control, so that the work ends at its next checkpoint and
// lets go of what it holds, its lease in storage, the work lock; or the
// question to the agent, which then stops the work there), and every call
// of the process to storage is abandoned (core/control/serving.h), so that
// storage that doesn't answer holds nothing up; the command ends with what
// the work says of its stop. A second signal ends the process at once,
// saying "Error: stopped", with 128 + that signal.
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

#include "agent/shared/client.h"
#include "base/error.h"
#include "core/control/control.h"

namespace ferrolune::main {

// `stop` runs on the waiting thread when the first signal comes.
void on_stop_signals(std::function<void()> stop);
void stop_on_signals(std::shared_ptr<control::Control> control);

// What a long command stops at the first signal: the run control of work
// it does here, and its question to the agent, hung up on so that the
// agent stops the work there.
struct Stopping {
  std::shared_ptr<control::Control> control = std::make_shared<control::Control>();
  std::shared_ptr<daemon::HangUp> hang_up = std::make_shared<daemon::HangUp>();
};
// Takes the signals for both; called before the command starts a thread.
Stopping stop_work_on_signals();

// For a command that only looks (snapshots, ls, versions, search,
// activity, why) or only gives back the cache (reclaim), which may wait
// long on storage or on the agent: the first signal ends the process at
// once, saying "Error: stopped", with 128 + the signal. Nothing it was
// doing needs finishing (a cache file is removed whole or not at all), and
// the agent stops a lookup whose asker goes away.
void end_on_stop_signals();

// A failure that came after a stop signal: the stop it is ("stopped"),
// whatever broke on the way (the agent's connection, hung up on, ends
// without an answer; a call to storage abandoned, in its context), unless
// the command has told of its stop in words of its own; any other failure
// as it is.
Error stopped_by_signal(Error failure);

// The first stop signal this process took, or 0 before any came.
int stop_signal();

// The exit status of a command that failed: 128 + the stop signal once one
// came, else `failed`.
int status_after_stop(int failed);

}  // namespace ferrolune::main
