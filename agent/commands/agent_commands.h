// The handlers of the running agent, routed into the dispatch table once
// the shared state exists. Commands whose handlers aren't here keep
// answering that they aren't built yet.
//
// Thread-safety: the handlers run on any connection thread at once; each
// takes the state's groups one at a time.
#pragma once

#include <memory>

#include "agent/commands/dispatch.h"
#include "agent/state/agent_state.h"

namespace ferrolune::daemon {

void route_agent_commands(Dispatcher& dispatcher, std::shared_ptr<AgentState> state);

}  // namespace ferrolune::daemon
