// A file's time as the backup stores it: nanoseconds since 1970 in 64
// bits. Worked out in unsigned arithmetic, so that a time before 1678 or
// after 2262 (a file system may hold either) wraps the same way wherever it
// is computed, instead of overflowing: the pass, a restore checking what is
// already in place and a look at whether a file changed all agree.
// Pure; thread-safe.
#pragma once

#include <cstdint>

namespace ferrolune {

inline int64_t file_time_ns(int64_t seconds, int64_t nanos) {
  return static_cast<int64_t>(static_cast<uint64_t>(seconds) * 1'000'000'000u +
                              static_cast<uint64_t>(nanos));
}

}  // namespace ferrolune
