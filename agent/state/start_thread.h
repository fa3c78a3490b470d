// How code below the run room starts a thread of the agent's: through a
// starter the run room hands over (agent/run/threads.h owns the one
// launcher), so that every thread is named and none takes the process down
// by throwing.
//
// Thread-safety: a starter may be called from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ferrolune::daemon {

inline constexpr std::string_view kSpawnFailed = "failed to spawn thread";

// Starts `body` on a thread nobody joins, named `name`; false when none can
// be started.
using StartThread = std::function<bool(std::string name, std::function<void()> body)>;

}  // namespace ferrolune::daemon
