#include "agent/run/stall_log.h"

#include <fmt/format.h>

namespace ferrolune::daemon {

void log_storage_stalls(const AgentState& state) {
  store::WaitWatch* waits = state.repo->store()->waits();
  if (!waits) return;
  waits->on_stall([logs = state.logs](const std::optional<store::Stall>& stall) {
    if (!stall) {
      logs->say("storage", "storage answers again");
      return;
    }
    logs->say("storage", fmt::format("{} isn't answering: nothing sent or received for {} s",
                                      stall->host, store::kQuietLimit.count()));
  });
}

}  // namespace ferrolune::daemon
