/*
 * Pokes the worker for a `run` request, then replies with the current hold.
 */
#include "agent/commands/worker_commands.h"

#include "agent/state/hold.h"

namespace ferrolune::daemon {
namespace {

// A `full` that isn't a boolean, such as 1, counts as false.
bool asks_full(const json::Value& rest) {
  auto full = rest.find("full");
  return full != rest.end() && full->is_boolean() && full->get<bool>();
}

}  // namespace

Result<json::Value> run_now(AgentState& state, const records::Command& request) {
  // A walk still owed makes it full even when the request didn't ask.
  poke_worker(state, asks_full(request.rest) || state.walk_owed != 0);
  return json::Value{{"hold", hold_reply(state)}, {"ok", true}};
}

}  // namespace ferrolune::daemon
