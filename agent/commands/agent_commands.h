// The handlers of the running agent, routed into the dispatch table once
// the shared state exists: one row per command of the protocol, in the
// protocol's order, each naming its handler (kept in the file named for
// its command or its family: pause, restore, run, skipped; browse, report,
// settings, surroundings, upkeep). A command left out of the table keeps
// answering as an unknown command.
//
// Thread-safety: the handlers run on any connection thread at once; each
// takes the state's groups one at a time.
#pragma once

#include <memory>

#include "agent/commands/dispatch.h"
#include "agent/commands/restore.h"
#include "agent/state/agent_state.h"

namespace ferrolune::daemon {

// `made` is told of each run control a restore command makes (tests).
void route_agent_commands(Dispatcher& dispatcher, std::shared_ptr<AgentState> state,
                          ControlMade made = {});

}  // namespace ferrolune::daemon
