#include "agent/commands/worker_commands.h"

#include "agent/state/hold.h"

namespace ferrolune::daemon {
namespace {

bool asks_full(const json::Value& rest) {
  auto full = rest.find("full");
  return full != rest.end() && full->is_boolean() && full->get<bool>();
}

json::Value run(AgentState& state, const Request& request) {
  poke_worker(state, asks_full(request.command.rest) || state.walk_owed != 0);
  return json::Value{{"hold", hold_reply(state)}, {"ok", true}};
}

}  // namespace

void route_worker_commands(Dispatcher& dispatcher, std::shared_ptr<AgentState> state) {
  dispatcher.route(records::Cmd::Run, [state](const Request& request) -> Result<json::Value> {
    return run(*state, request);
  });
}

}  // namespace ferrolune::daemon
