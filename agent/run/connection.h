// The control connections: the loop that accepts them and keeps them while
// they wait, and the threads that answer their request lines, in order,
// through the dispatch table.
//
// Who is answered: only peers running as this user. A connection from any
// other user, root included, is closed at once without a byte of reply;
// the modes of the socket and its folder are only a second wall.
//
// What a connection costs: one descriptor. While it waits for its peer it
// holds no thread; a thread takes it only for as long as a whole request
// line is being answered (so a long job on one connection never holds up
// another), and gives it back to the loop afterwards. A request whose
// answer comes later (a WaitTurn, dispatch.h) holds no thread either: the
// loop keeps its connection, reads nothing more from it, takes the request
// back out when its peer hangs up, and hands it to a thread again to send
// the answer once it comes, and to go on with the lines after it.
//
// Peers that aren't the app or this program (update/codesign.h) are held
// to kMostOtherPeers connections together: past that, the one of them that
// has waited idle (or for a later answer) the longest is closed, so that no local program can keep
// this program's front end or the app out by holding connections open.
// Telling who a peer is reads its executable, so it runs on a few threads
// of its own, newest connection first, and never on the loop.
//
// A connection: the peer is told apart once, before its first line is
// answered. Each line gets exactly one reply line. The connection ends,
// without a reply, at the end of the stream, at a read or write failure,
// at a line that is not UTF-8, and at a line longer than kLongestRequest;
// the next connection is served as usual. Nothing times out on the agent's
// side.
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

namespace ferrolune::daemon {

inline constexpr size_t kLongestRequest = 1 << 20;  // 1 MiB, its line end not counted
inline constexpr size_t kMostOtherPeers = 64;

// The reply to one request line, or the wait it comes after: the dispatch
// table's, or waiting mode's.
using Answer = std::function<Answered(std::string_view line, bool peer_not_app, int peek_fd)>;

// Accepts connections on `listener` and serves them while `go_on` says so.
// `go_on` is asked before each wait and again once a connection arrives: a
// connection that comes in after it turned false (the one that wakes the
// loop to end it, among them) is closed unanswered, and so are those that
// wait idle or for a later answer when the loop ends (their requests taken
// back out); those being answered close when their
// answer is done. A failed accept is passed over. A thread that can't be
// started ends the agent: it logs the panic and exits with status 1.
void accept_connections(int listener, std::shared_ptr<const Answer> answer,
                        std::shared_ptr<logs::Logs> logs, const std::function<bool()>& go_on);
void accept_connections(int listener, std::shared_ptr<const Dispatcher> dispatcher,
                        std::shared_ptr<logs::Logs> logs, const std::function<bool()>& go_on);

}  // namespace ferrolune::daemon
