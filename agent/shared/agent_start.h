// How a person starts the background agent on this computer, for the
// commands and the doctor's check that find none running: through its
// systemd user unit where that is in place (scripts/install puts it there)
// and a user manager answers to start it, else by hand in a terminal of its
// own.
//
// Thread-safe: no state; reads the home folder and asks the user manager's
// socket.
#pragma once

#include <string>

#include "base/error.h"
#include "core/state/state_folder.h"

namespace ferrolune::daemon {

// "`systemctl --user enable --now com.ferrolune.agent.service`", or
// "`ferrolune daemon`, which runs until Ctrl-C". Fails only without a home
// folder.
Result<std::string> agent_start_command(const config::Home& home = config::real_home());

}  // namespace ferrolune::daemon
