// The background agent's whole life (`ferrolune daemon`): refuse to run
// twice, open the log, take the stop signals on a thread of their own, bind
// the control socket and answer it from then on (as a waiting agent until
// the backup is open: control_server.h), open the backup or wait for it,
// build the shared state and hand the socket's answers over to it.
//
// Returns only with the error that kept the agent from starting (the front
// end prints it and exits with status 1); a stop signal ends the process
// from the signal thread (stop.h), with status 130 for Ctrl-C and 143 for
// SIGTERM.
//
// Main thread only, once per process: the stop signals are blocked before
// any thread starts, so that only the signal thread ever takes them.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"
#include "base/state_names.h"
#include "core/crypto/keys.h"

namespace ferrolune::daemon {

// The systemd user unit that runs the agent.
inline constexpr std::string_view kAgentUnit = names::kAgentUnit;

// Whether this process is the agent the unit started, so that stopping it
// brings it back.
bool runs_as_launch_agent();

// `keys`: the key set kept on this computer; `version`: the running
// version, the installed bundle's when there is one, shown in the start
// log line, the status and the waiting reply. `starting`, when given, is
// called once this process is sure to be the one agent (nothing else
// answers, the backup is set up, the agent's lock is held), before the log
// opens: what says "starting" says it only then.
Result<void> run(keys::Keys keys, std::string_view version,
                 const std::function<void()>& starting = {});

}  // namespace ferrolune::daemon
