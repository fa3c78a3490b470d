// Asking the background agent over its control socket: one request line,
// one reply line, on a fresh connection each time.
//
// Two ways of asking, and the difference matters to every caller:
//   - `daemon::ask` gives up after 5 s of silence and reads every failure as
//     "no agent", so the caller falls back to doing the work itself;
//   - `daemon::ask_and_wait` waits as long as the agent takes; a connection
//     that breaks after the agent accepted it is an error, since the work may
//     already be under way there and must not be started again here.
// Both wait up to a minute for an agent that holds its lock but doesn't
// take connections yet (one starting, or starting afresh), calling
// `waiting`, when given, once as they begin to; with no agent holding the
// lock, "no agent" comes at once.
// A reply is handed back as parsed: any JSON value.
//
// No state survives a call; the socket is closed before the reply is parsed.
// Any number of calls may run at once on different threads; a HangUp may be
// used from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.h"
#include "base/thread_safety.h"
#include "core/json/json_value.h"
#include "core/records/upkeep_shapes.h"
#include "core/state/state_folder.h"
#include "platform/fd.h"

namespace ferrolune::daemon {

inline constexpr std::chrono::seconds kAskLimit{5};
inline constexpr std::string_view kLostAgent = "lost the background agent before it answered";

// Hangs up on a question that waits for its answer, from another thread
// (the one that takes a stop signal): the asking side of the connection is
// shut, so the agent sees its asker gone and stops the work, while its
// answer, which says what the work did before it stopped, can still be read.
// Asked before the question is sent, it hangs up as soon as it is.
class HangUp {
 public:
  void now();
  // The question's socket, from when it is sent until it closes.
  void attach(int fd);
  void detach();

 private:
  Mutex mutex_;
  int fd_ FL_GUARDED_BY(mutex_) = -1;
  bool asked_ FL_GUARDED_BY(mutex_) = false;
};

// Writes the request's compact text and a newline, reads one line back (of
// any length), closes the socket and parses the line. `hang_up`, when
// given, may shut the asking side while the answer is awaited.
Result<json::Value> exchange(platform::Fd socket, const json::Value& request,
                             HangUp* hang_up = nullptr);

// The agent of this home folder's control socket.
std::optional<json::Value> ask(const json::Value& request,
                               const config::Home& home = config::real_home(),
                               const std::function<void()>& waiting = {});
Result<std::optional<json::Value>> ask_and_wait(const json::Value& request,
                                                const config::Home& home = config::real_home(),
                                                HangUp* hang_up = nullptr,
                                                const std::function<void()>& waiting = {});

// The same on a socket connected already, as `ask` reads it.
std::optional<json::Value> ask_on(platform::Fd socket, const json::Value& request,
                                  std::chrono::milliseconds limit = kAskLimit);

// The same at a socket path; `limit` is the receive limit of `ask_at`.
std::optional<json::Value> ask_at(const std::filesystem::path& socket, const json::Value& request,
                                  std::chrono::milliseconds limit = kAskLimit,
                                  const std::function<void()>& waiting = {});
Result<std::optional<json::Value>> ask_and_wait_at(const std::filesystem::path& socket,
                                                   const json::Value& request,
                                                   HangUp* hang_up = nullptr,
                                                   const std::function<void()>& waiting = {});

// The agent's side of `quit`: answers {"ok":true} and sends SIGTERM to
// this process once the reply has gone out (after_reply.h).
records::OkReply quit();

}  // namespace ferrolune::daemon
