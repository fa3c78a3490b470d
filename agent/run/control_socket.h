// The agent's end of the control socket, `control.sock` in the state folder.
//
// Only one agent serves a state folder: `refuse_if_running` fails with
// kAlreadyRunning when something answers a connect at the path, and leaves
// that socket alone. A connect that fails means nobody listens, so the file
// left there (by an agent that was killed) is stale: `bind_control_socket`
// removes whatever is at the path and binds afresh.
//
// Two agents started at the same moment could both find nobody answering
// and the later one would take the socket from the earlier: so the agent
// also holds an exclusive lock on the socket's folder for its whole life,
// and a second one that finds it held is refused the same way.
//
// The socket's folder is made private (0700) before the bind, so nobody but
// this user can reach the socket even for the moment before its own mode is
// set to 0600.
//
// Thread-safety: no state of its own; the start-up calls it once.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "platform/fd.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kAlreadyRunning = "the daemon is already running";
inline constexpr std::string_view kOpeningSocket = "opening control socket";

Result<void> refuse_if_running(const std::filesystem::path& socket);

// The lock on the socket's folder (made private when missing), held while
// the returned descriptor stays open; kAlreadyRunning when another process
// holds it.
Result<platform::Fd> hold_agent_lock(const std::filesystem::path& socket);

// A failure of socket, bind or listen carries kOpeningSocket; one of
// setting the mode is the system error alone. A path that doesn't fit a
// socket address fails at the bind.
Result<platform::Fd> bind_control_socket(const std::filesystem::path& socket);

}  // namespace ferrolune::daemon
