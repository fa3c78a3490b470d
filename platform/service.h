// Whether this process runs as a given unit of the user's systemd manager:
// the manager sets INVOCATION_ID for every process it starts, and the
// process's control group names the unit. Nothing else counts: the program
// takes no FERROLUNE_ variable.
//
// Thread-safety: no state of its own.
#pragma once

#include <string_view>

namespace ferrolune::platform {

bool runs_as_user_unit(std::string_view unit);

}  // namespace ferrolune::platform
