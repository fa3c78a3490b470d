#include "agent/shared/agent_start.h"

#include <fmt/format.h>

#include "agent/shared/uninstall_plan.h"
#include "base/state_names.h"
#include "platform/service.h"

namespace ferrolune::daemon {

Result<std::string> agent_start_command(const config::Home& home) {
  // The unit alone isn't enough: scripts/install puts it in place also where
  // no user manager runs, and there systemctl only fails.
  if (FL_TRY(uninstall::unit_file(home)) && platform::user_manager_answers()) {
    return fmt::format("`systemctl --user enable --now {}`", names::kAgentUnit);
  }
  return std::string("`ferrolune daemon`, which runs until Ctrl-C");
}

}  // namespace ferrolune::daemon
