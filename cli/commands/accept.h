// Accepting what storage or this computer now shows, and giving back local
// cache space: `trust`, `trust-clock`, `continue-as-this-mac` and
// `reclaim`. Each asks the agent first and, when none answers, does the one
// operation in this process. Main thread only.
#pragma once

#include "base/error.h"

namespace ferrolune::main {

Result<void> trust_command();
Result<void> trust_clock_command();
Result<void> continue_as_this_mac_command();
Result<void> reclaim_command();

}  // namespace ferrolune::main
