// Starting the agent's threads: one launcher, so that every thread is named
// and none can take the process down by throwing. Signals are not touched
// here: the start-up blocks the stop signals before the first thread, and
// every thread inherits that.
//
// A body that throws ends its own thread only, with the failure logged under
// the kind "panic".
//
// Thread-safety: any thread may start another.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/state/logs.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kSpawnFailed = "failed to spawn thread";

// Runs `body` on a new detached thread named `name` (cut to the system's 15
// bytes); false when the thread can't be started.
bool spawn_detached(std::string name, std::function<void()> body,
                    std::shared_ptr<logs::Logs> logs);

// Runs `body`, logging anything it throws as a panic of `what`.
void catching_panic(std::string_view what, const std::function<void()>& body, logs::Logs& logs);

}  // namespace ferrolune::daemon
