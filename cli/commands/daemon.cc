#include "cli/commands/daemon.h"

#include <unistd.h>

#include <cstdio>

#include "agent/run/agent.h"
#include "base/state_names.h"
#include "base/visible.h"
#include "cli/console/output.h"
#include "core/state/keychain.h"
#include "core/state/logs.h"
#include "core/state/state_folder.h"
#include "update/app_info.h"

namespace ferrolune::main {
namespace {

std::string agent_starting_line(const std::filesystem::path& state_folder) {
  const std::filesystem::path log = logs::folder_in(state_folder) / names::kLogFile;
  return "Starting the background agent here. It runs until Ctrl-C, and its log is " +
         visible::escaped(log.native()) + "\n";
}

}  // namespace

Result<void> daemon_command() {
  keys::Keys keys = FL_TRY(keychain::load_keys());
  // Said once this process is sure to be the agent: a second one is only
  // refused. Under the unit its output goes to the journal, which needs no
  // line.
  auto starting = [] {
    if (::isatty(STDOUT_FILENO) != 1) return;
    if (auto state_folder = config::app_support_dir()) {
      cli::print(agent_starting_line(*state_folder));
      std::fflush(stdout);
    }
  };
  // The version people see is the installed bundle's, which an update
  // changes, not the one this executable was built with.
  return daemon::run(std::move(keys), update::installed_version(), starting);
}

}  // namespace ferrolune::main
