#include "agent/commands/dispatch.h"

#include <fmt/format.h>

#include <utility>

#include "agent/commands/gate.h"
#include "agent/commands/reply.h"

namespace ferrolune::daemon {

void Dispatcher::route(records::Cmd cmd, Handler handler) {
  handlers_[static_cast<size_t>(cmd)] = std::move(handler);
  routed_[static_cast<size_t>(cmd)] = true;
}

bool Dispatcher::routed(records::Cmd cmd) const { return routed_[static_cast<size_t>(cmd)]; }

json::Value Dispatcher::answer(std::string_view line, bool peer_not_app, int peek_fd) const {
  auto command = records::read_command(line);
  if (auto refused = gate_request(peer_not_app, command)) return std::move(*refused);
  if (!command) return reply_of(fail(command.error()));
  auto cmd = records::find_command(command->cmd);
  if (!cmd || !routed(*cmd)) {
    return error_reply(fmt::format(fmt::runtime(kUnknownCommand), command->cmd));
  }
  Request request{std::move(*command), peer_not_app,
                  records::spec_of(*cmd).watches_peer ? peek_fd : -1};
  return answer_request(*cmd, request);
}

json::Value Dispatcher::answer_request(records::Cmd cmd, const Request& request) const {
  return reply_of(handlers_[static_cast<size_t>(cmd)](request));
}

}  // namespace ferrolune::daemon
