#include "agent/commands/run.h"

#include "agent/state/hold.h"

namespace ferrolune::daemon {
records::RunReply run_now(AgentState& state, const records::RunRequest& request) {
  poke_worker(state, request.full == true || state.walk_owed != 0);
  return records::RunReply{hold_now(state), true};
}

}  // namespace ferrolune::daemon
