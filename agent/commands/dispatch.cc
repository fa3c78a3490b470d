/*
 * Takes a request line from text to reply: read, gate, lookup, then an answer now or a wait handed
 * back. Three arrays indexed by the command's value hold the routes, and each slot has either a
 * handler or a wait, which is how `answer_or_wait` tells the two kinds apart.
 */
#include "agent/commands/dispatch.h"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <utility>

#include "agent/commands/gate.h"
#include "agent/commands/reply.h"

namespace ferrolune::daemon {

json::Value unknown_command_reply(std::string_view name) {
  return error_reply(fmt::format(fmt::runtime(kUnknownCommand), name));
}

void Dispatcher::route(records::Cmd cmd, Handler handler) {
  handlers_[static_cast<size_t>(cmd)] = std::move(handler);
  // `answer_or_wait` looks at the waits first, so one left over from an earlier routing would hide
  // the new handler.
  waits_[static_cast<size_t>(cmd)] = nullptr;
  routed_[static_cast<size_t>(cmd)] = true;
}

void Dispatcher::route_turn(records::Cmd cmd, TurnRoute route) {
  waits_[static_cast<size_t>(cmd)] = std::move(route);
  handlers_[static_cast<size_t>(cmd)] = nullptr;
  routed_[static_cast<size_t>(cmd)] = true;
}

bool Dispatcher::routed(records::Cmd cmd) const { return routed_[static_cast<size_t>(cmd)]; }

Answered Dispatcher::answer_or_wait(std::string_view line, bool peer_not_app, int peek_fd) const {
  auto command = records::read_command(line);
  // Comes before the gate, so that a request marked as outside is judged that way even over the
  // app's own connection. The handlers get the widened flag too.
  peer_not_app = asked_from_outside(peer_not_app, command);
  if (auto refused = gate_request(peer_not_app, command)) return std::move(*refused);
  if (!command) return reply_of(fail(command.error()));
  auto cmd = records::find_command(command->cmd);
  if (!cmd || !routed(*cmd)) {
    return unknown_command_reply(command->cmd);
  }
  // Moves the command out, so nothing below may read `command` again. Commands that don't watch
  // their asker get -1.
  Request request{std::move(*command), peer_not_app,
                  records::spec_of(*cmd).watches_peer ? peek_fd : -1};
  if (const TurnRoute& route = waits_[static_cast<size_t>(*cmd)]) {
    // Only reads the request's keys. A bad request fails here at once, and nothing is queued until
    // the returned WaitTurn is called.
    Result<WaitTurn> wait = route(request);
    if (!wait) return failure_reply(wait.error());
    return std::move(*wait);
  }
  return answer_request(*cmd, request);
}

json::Value Dispatcher::answer_request(records::Cmd cmd, const Request& request) const {
  // A slot routed as waiting has an empty handler, and calling an empty std::function throws.
  return reply_of(handlers_[static_cast<size_t>(cmd)](request));
}

json::Value Dispatcher::answer(std::string_view line, bool peer_not_app, int peek_fd) const {
  Answered answered = answer_or_wait(line, peer_not_app, peek_fd);
  if (json::Value* now = std::get_if<json::Value>(&answered)) return std::move(*now);
  // Shared because a std::function must be copyable and a promise is not. A second `set_value`
  // would throw, so the answer may be delivered once only.
  auto reply = std::make_shared<std::promise<json::Value>>();
  std::future<json::Value> later = reply->get_future();
  // Nobody here hangs up: the leave is only kept until the answer comes.
  const Leave leave =
      std::get<WaitTurn>(answered)([reply](json::Value v) { reply->set_value(std::move(v)); });
  return later.get();
}

}  // namespace ferrolune::daemon
