#include "agent/commands/agent_commands.h"

#include <utility>

#include "agent/shared/client.h"

namespace ferrolune::daemon {

void route_agent_commands(Dispatcher& dispatcher, std::shared_ptr<AgentState> state) {
  (void)state;
  dispatcher.route(records::Cmd::Quit, [](const Request&) -> Result<json::Value> { return quit(); });
}

}  // namespace ferrolune::daemon
