/*
 * Sets or clears the pause, then builds the status, so that the reply describes the state after
 * the change.
 */
#include "agent/commands/pause.h"

#include "agent/commands/pause_budget.h"
#include "agent/state/hold.h"
#include "agent/state/status_reply.h"

namespace ferrolune::daemon {

Result<records::StatusReply> pause(AgentState& state, const records::PauseRequest& request,
                                   const Asking& asking) {
  const auto& minutes = request.minutes;
  // Relies on the gate for outside pauses that give no minutes: `short_pause` is false for them.
  if (asking.peer_not_app && minutes) return pause_from_outside(state, *minutes, status_record);
  set_pause(state, pause_end(state.now(), minutes));
  return status_record(state);
}

records::StatusReply resume(AgentState& state, const records::NoKeys&) {
  set_pause(state, std::nullopt);
  return status_record(state);
}

}  // namespace ferrolune::daemon
