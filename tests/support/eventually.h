// Waiting for another thread to have done something, by looking again
// every few milliseconds until it holds or a generous limit passes. The
// limit only keeps a broken test from hanging; nothing is timed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ferrolune::testing {

inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace ferrolune::testing
