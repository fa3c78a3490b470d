// Whether this process runs as a given unit of the user's systemd manager:
// the manager sets INVOCATION_ID for every process it starts, and the
// process's control group names the unit. Nothing else counts: the program
// takes no FERROLUNE_ variable. And whether such a manager answers at all,
// to start a unit that a person asks it to.
//
// A service of type notify is started once it says it is ready; outside
// such a service the notice goes nowhere, and a failure to send it changes
// nothing here.
//
// Thread-safety: no state of its own.
#pragma once

#include <string_view>

namespace ferrolune::platform {

bool runs_as_user_unit(std::string_view unit);

// Whether the user's systemd manager answers where `systemctl --user` looks
// for it: its private socket in XDG_RUNTIME_DIR takes a connection. Without
// XDG_RUNTIME_DIR, systemctl finds no manager either.
bool user_manager_answers();

// Tells the service manager that started this process that it is ready.
void notify_ready();

}  // namespace ferrolune::platform
