// Starting the agent's threads: one launcher, so that every thread is named
// and none can take the process down by throwing. Every thread of the agent
// starts here, detached or joined. Signals are not touched here: the
// start-up blocks the stop signals before the first thread, and every
// thread inherits that.
//
// A body that throws ends its own thread only, with the failure logged under
// the kind "panic".
//
// Thread-safety: any thread may start another.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "agent/state/start_thread.h"
#include "base/error.h"
#include "core/state/logs.h"

namespace ferrolune::daemon {

// Runs `body` on a new thread named `name` (cut to the system's 15 bytes).
// The thread is the caller's to join: dropping it asks the body to stop,
// through the token it is given, and waits for it. The error kSpawnFailed
// when the thread can't be started.
Result<std::jthread> launch(std::string name, std::function<void(std::stop_token)> body,
                            std::shared_ptr<logs::Logs> logs);

// The same, on a thread nobody joins; false when it can't be started.
bool spawn_detached(std::string name, std::function<void()> body,
                    std::shared_ptr<logs::Logs> logs);

// spawn_detached with `logs` bound: what the shared state starts threads
// with (AgentState::start_thread).
StartThread detached_starter(std::shared_ptr<logs::Logs> logs);

// Runs `body`, logging anything it throws as a panic of `what`.
void catching_panic(std::string_view what, const std::function<void()>& body, logs::Logs& logs);

}  // namespace ferrolune::daemon
