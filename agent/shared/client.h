// Asking the background agent over its control socket: one request line,
// one reply line, on a fresh connection each time.
//
// Two ways of asking, and the difference matters to every caller:
//   - `daemon::ask` gives up after 5 s of silence and reads every failure as
//     "no agent", so the caller falls back to doing the work itself;
//   - `daemon::ask_and_wait` waits as long as the agent takes; a connection
//     that breaks after the agent accepted it is an error, since the work may
//     already be under way there and must not be started again here.
// A reply is handed back as parsed: any JSON value.
//
// No state survives a call; the socket is closed before the reply is parsed.
// Any number of calls may run at once on different threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "core/json/json_value.h"
#include "core/state/state_folder.h"
#include "platform/fd.h"

namespace ferrolune::daemon {

inline constexpr std::chrono::seconds kAskLimit{5};
inline constexpr std::string_view kLostAgent = "lost the background agent before it answered";

// Writes the request's compact text and a newline, reads one line back (of
// any length), closes the socket and parses the line.
Result<json::Value> exchange(platform::Fd socket, const json::Value& request);

// The agent of this home folder's control socket.
std::optional<json::Value> ask(const json::Value& request, const config::Home& home = config::real_home());
Result<std::optional<json::Value>> ask_and_wait(const json::Value& request,
                                                const config::Home& home = config::real_home());

// The same on a socket connected already, as `ask` reads it.
std::optional<json::Value> ask_on(platform::Fd socket, const json::Value& request,
                                  std::chrono::milliseconds limit = kAskLimit);

// The same at a socket path; `limit` is the receive limit of `ask_at`.
std::optional<json::Value> ask_at(const std::filesystem::path& socket, const json::Value& request,
                                  std::chrono::milliseconds limit = kAskLimit);
Result<std::optional<json::Value>> ask_and_wait_at(const std::filesystem::path& socket,
                                                   const json::Value& request);

// The agent's side of `quit`: answers {"ok":true} and sends SIGTERM to
// this process once the reply has gone out (after_reply.h).
json::Value quit();

}  // namespace ferrolune::daemon
