// `pause` and `resume`: backups stop until a time, or until resumed, and
// start again. A pause from the app lasts the minutes asked for, or until
// resumed; one from any other program is held to the daily budget
// (pause_budget.h). Both answer with the status reply.
//
// Thread-safety: any connection thread; the pause is set under the
// state's own locks (agent/state/hold.h).
#pragma once

#include "agent/commands/dispatch.h"
#include "agent/state/agent_state.h"
#include "core/records/shapes.h"

namespace ferrolune::daemon {

Result<records::StatusReply> pause(AgentState& state, const records::PauseRequest& request,
                                   const Asking& asking);
records::StatusReply resume(AgentState& state, const records::NoKeys& request);

}  // namespace ferrolune::daemon
