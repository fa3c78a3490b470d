// What the stop signal reaches of a running agent: its run controls, the
// pass's local-snapshot view and the restores it must wait for. Touches no
// other group, so a stop never waits on a status reply or the worker.
//
// Thread-safety: as AgentState.
#pragma once

#include <memory>

#include "agent/run/stop.h"
#include "agent/state/agent_state.h"

namespace ferrolune::daemon {

std::shared_ptr<StopTarget> stop_target_of(std::shared_ptr<AgentState> state);

}  // namespace ferrolune::daemon
