// `ferrolune access`: whether this process can reach the folders the system
// keeps behind a special permission, as "yes", "no" or "unknown" on a line
// of its own. The agent runs it as a fresh child to learn what a new process
// would be allowed. Main thread only; no state.
#pragma once

#include "base/error.h"

namespace ferrolune::main {

Result<void> access_command();

}  // namespace ferrolune::main
