#include "agent/run/stall_log.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "base/locked.h"

namespace ferrolune::daemon {

void log_storage_stalls(store::WaitWatch& waits, std::shared_ptr<logs::Logs> logs) {
  // The watch tells the end of a stall without its storage: the line names
  // the one told last.
  auto told = std::make_shared<Locked<std::string>>();
  waits.on_stall([logs = std::move(logs), told](const std::optional<store::Stall>& stall) {
    if (!stall) {
      logs->say("storage", fmt::format("{} answers again", told->copy()));
      return;
    }
    told->set(stall->host);
    logs->say("storage", fmt::format("{} isn't answering: nothing sent or received for {} s",
                                      stall->host, store::kQuietLimit.count()));
  });
}

void log_storage_stalls(const AgentState& state) {
  if (store::WaitWatch* waits = state.repo->store()->waits()) log_storage_stalls(*waits, state.logs);
}

}  // namespace ferrolune::daemon
