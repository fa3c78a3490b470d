// The one dispatch table: every command of the protocol (records::kCommands)
// has a slot, and each request line is answered through it.
//
// Answering one line: the gate first (a refusal is the answer); then the
// line is read as a request (a line that doesn't read is answered with the
// reader's message); an unknown command is answered with kUnknownCommand;
// otherwise the command's handler answers, its failure becoming an "error"
// reply. A slot no handler was routed to answers as an unknown command: a
// request is never taken for done when nothing did it. The running agent
// routes every command.
//
// Each command is routed with its typed handler (its records in
// core/records/shapes.h): the request record is read from the line's keys,
// and the reply record written back.
//
// Handlers that watch the asker (the table's watches_peer) get the
// connection's peek descriptor, to notice a client that hung up.
//
// A request that waits its turn (a check or prune behind other work) is
// routed as waiting: its answer is a WaitTurn, which the connection starts
// with where the answer goes, so that the connection waits for it without
// holding a thread and takes the request back out when its asker hangs up
// first.
//
// Thread-safety: routes are set before the table is shared; after that
// `answer` may run on any number of connection threads at once, and the
// handlers must allow it.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.h"
#include "core/json/json_value.h"
#include "core/records/command.h"
#include "core/records/protocol.h"
#include "core/json/json_record.h"
#include "core/records/shapes.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kUnknownCommand = "unknown command {}";
// The answer to a request naming no command of the protocol, `name` as sent.
json::Value unknown_command_reply(std::string_view name);

struct Request {
  records::Command command;
  bool peer_not_app = true;
  int peek_fd = -1;  // the connection, for peeking only; -1 when there is none
};

using Handler = std::function<Result<json::Value>(const Request&)>;

// Who asks: for the handlers that treat the app and other programs apart,
// or stop when the asker hangs up.
struct Asking {
  bool peer_not_app = true;
  int peek_fd = -1;
};

// A handler of a command with a request record of its own (shapes.h).
template <records::Cmd C>
using TypedHandler = std::function<Result<records::ReplyOf<C>>(const records::RequestOf<C>&,
                                                               const Asking&)>;

// Where an answer that comes later goes: called at most once, from
// whatever thread has it.
using Deliver = std::function<void(json::Value reply)>;
// Takes a waiting request back out, its asker gone: called at most once,
// from any thread; after the answer was delivered it does nothing.
using Leave = std::function<void()>;
// A request that waits its turn: given where its answer goes, it takes its
// place and tells how to leave it.
using WaitTurn = std::function<Leave(Deliver)>;
// A line's reply now, or the wait it comes after.
using Answered = std::variant<json::Value, WaitTurn>;

// A handler whose answer comes later, through `deliver`.
template <records::Cmd C>
using WaitingHandler =
    std::function<Leave(const records::RequestOf<C>&, const Asking&, Deliver deliver)>;

class Dispatcher {
 public:
  void route(records::Cmd cmd, Handler handler);
  // A waiting request gets no peek descriptor: its connection is watched by
  // whoever waits with it.
  template <records::Cmd C>
  void route_waiting(WaitingHandler<C> handler) {
    route_turn(C, [handler = std::move(handler)](const Request& r) -> Result<WaitTurn> {
      auto request = FL_TRY(records::read_request<records::RequestOf<C>>(r.command));
      const Asking asking{r.peer_not_app, -1};
      return WaitTurn([handler, request = std::move(request), asking](Deliver deliver) {
        return handler(request, asking, std::move(deliver));
      });
    });
  }
  // Reads the command's request record from the line's keys and writes its
  // reply record.
  template <records::Cmd C>
  void route(TypedHandler<C> handler) {
    route(C, [handler = std::move(handler)](const Request& r) -> Result<json::Value> {
      auto request = FL_TRY(records::read_request<records::RequestOf<C>>(r.command));
      auto reply = FL_TRY(handler(request, Asking{r.peer_not_app, r.peek_fd}));
      return json::serialize_value(reply);
    });
  }
  bool routed(records::Cmd cmd) const;

  // The reply to one request line (its line end already dropped), or the
  // wait it comes after.
  Answered answer_or_wait(std::string_view line, bool peer_not_app, int peek_fd = -1) const;
  // The same, a later answer waited for on this thread.
  json::Value answer(std::string_view line, bool peer_not_app, int peek_fd = -1) const;
  // The reply of `cmd`'s handler to a request already read and let through
  // the gate; `cmd` must be routed to a handler that answers at once.
  json::Value answer_request(records::Cmd cmd, const Request& request) const;

 private:
  using TurnRoute = std::function<Result<WaitTurn>(const Request&)>;
  void route_turn(records::Cmd cmd, TurnRoute route);

  std::array<Handler, records::kCommands.size()> handlers_;
  std::array<TurnRoute, records::kCommands.size()> waits_;
  std::array<bool, records::kCommands.size()> routed_{};
};

}  // namespace ferrolune::daemon
