// The one re-execution at start-up: while `MallocLargeCache` is not set,
// the program runs itself again in this same process with the variable set
// to "0", so that the memory allocator's setting holds from the first
// allocation on. The second image finds the variable set (any value, also
// empty) and goes on.
//
// A failure to find the running executable or to exec is not reported: the
// program then carries on as it is. Main thread only, before anything else
// runs or is written.
#pragma once

#include <span>

namespace ferrolune::cli {

inline constexpr const char* kMallocVariable = "MallocLargeCache";

// Returns only when no re-execution happened.
void reexec_once(std::span<char* const> args);

}  // namespace ferrolune::cli
