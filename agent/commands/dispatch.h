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
// Thread-safety: routes are set before the table is shared; after that
// `answer` may run on any number of connection threads at once, and the
// handlers must allow it.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/json/json_value.h"
#include "core/records/command.h"
#include "core/records/protocol.h"
#include "core/json/json_record.h"
#include "core/records/shapes.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kUnknownCommand = "unknown command {}";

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

class Dispatcher {
 public:
  void route(records::Cmd cmd, Handler handler);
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

  // The reply to one request line (its line end already dropped).
  json::Value answer(std::string_view line, bool peer_not_app, int peek_fd = -1) const;
  // The reply of `cmd`'s handler to a request already read and let through
  // the gate; `cmd` must be routed.
  json::Value answer_request(records::Cmd cmd, const Request& request) const;

 private:
  std::array<Handler, records::kCommands.size()> handlers_;
  std::array<bool, records::kCommands.size()> routed_{};
};

}  // namespace ferrolune::daemon
