// Randomness from the operating system (getrandom), for keys, per-object
// seeds and object names. Thread-safe.
#pragma once

#include <span>
#include <string>

#include "base/bytes.h"

namespace ferrolune::random {

// Fills `out` from the OS source. The program cannot go on without it, so a
// failure other than an interruption aborts.
void fill(std::span<uint8_t> out);

// 16 random bytes: a new object name.
Id16 new_id();
// 32 lower-case hex digits of 16 random bytes: a new object name as text.
std::string new_name();

}  // namespace ferrolune::random
