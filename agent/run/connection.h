// The control connections: the accept loop, and one thread per connection
// that answers its request lines in order through the dispatch table.
//
// A connection: the peer is told apart once, before the first line (the app,
// or this same program of this user, or anything else; update/codesign.h).
// Each line gets exactly one reply line. The connection ends, without a
// reply, at the end of the stream, at a read or write failure, at a line
// that is not UTF-8, and at a line longer than kLongestRequest; the next
// connection is served as usual. Nothing times out on the agent's side.
//
// A connection thread that throws ends its own connection only, with the
// failure logged (threads.h); the agent goes on.
//
// Thread-safety: the dispatcher and the log are shared by every connection
// thread and must outlive them (they are held by shared pointers).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "agent/commands/dispatch.h"
#include "core/json/json_value.h"
#include "core/state/logs.h"
#include "platform/fd.h"

namespace ferrolune::daemon {

inline constexpr size_t kLongestRequest = 1 << 20;  // 1 MiB, its line end not counted

// The reply to one request line: the dispatch table's, or waiting mode's.
using Answer = std::function<json::Value(std::string_view line, bool peer_not_app, int peek_fd)>;

// Serves one accepted connection on the calling thread until it ends.
void serve_connection(platform::Fd socket, const Answer& answer);
void serve_connection(platform::Fd socket, const Dispatcher& dispatcher);

// Accepts connections on `listener` while `go_on` says so, each served on a
// detached thread of its own. `go_on` is asked before each accept and
// again once one arrives: a connection that comes in after it turned false
// (the one that wakes the loop to end it, among them) is closed unanswered.
// A failed accept is passed over. A thread that can't be started ends the
// agent: it logs the panic and exits with status 1.
void accept_connections(int listener, std::shared_ptr<const Answer> answer,
                        std::shared_ptr<logs::Logs> logs, const std::function<bool()>& go_on);
void accept_connections(int listener, std::shared_ptr<const Dispatcher> dispatcher,
                        std::shared_ptr<logs::Logs> logs, const std::function<bool()>& go_on);

}  // namespace ferrolune::daemon
