// A fixed day and quiet-hours windows on the whole hour, for the rules that
// read the wall clock: holds, the timer, the status.
#pragma once

#include <cstdint>

#include "core/records/settings.h"

namespace ferrolune::testing {

inline constexpr uint64_t kJan10 = 1768003200;  // 2026-01-10 00:00 UTC

inline config::Window window(int start_h, int end_h) {
  return config::Window{{static_cast<uint16_t>(start_h * 60)}, {static_cast<uint16_t>(end_h * 60)}};
}

}  // namespace ferrolune::testing
