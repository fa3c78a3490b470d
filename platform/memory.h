// Handing freed memory back to the system after a job that held much of it
// (a pass, a restore, a check, a search over many trees), so that the agent's footprint falls at once
// instead of staying at its peak until the allocator decides to.
//
// Thread-safe: the allocator serialises it with its own locks.
#pragma once

namespace ferrolune::platform {

// Best effort; never fails.
void give_memory_back();

}  // namespace ferrolune::platform
