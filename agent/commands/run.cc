#include "agent/commands/run.h"

#include <optional>
#include <string>
#include <utility>

#include "agent/state/hold.h"

namespace ferrolune::daemon {
records::RunReply run_now(AgentState& state, const records::RunRequest& request) {
  poke_worker(state, request.full == true || state.walk_owed != 0);
  // A pass that failed says why beside the answer, so that "backing up"
  // isn't all the person hears while storage is gone or refuses the keys.
  std::optional<std::string> failed =
      state.status.read([](const StatusGroup& s) { return s.last_error; });
  return records::RunReply{hold_now(state), true, std::move(failed)};
}

}  // namespace ferrolune::daemon
