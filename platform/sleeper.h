// Sleeping, injectable so that code which paces itself can be tested on a
// fake clock without real waits.
//
// Production passes `system_sleeper()`; tests pass a FakeSleeper, which moves
// a FakeClock forward by the time asked instead of waiting. Implementations
// are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "base/thread_safety.h"
#include "platform/clock.h"

namespace ferrolune::platform {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Blocks the calling thread for about `d` (nothing for zero or less).
  virtual void sleep(std::chrono::nanoseconds d) const = 0;
  // As sleep, but not at all once `stop` says so, and the real sleeper ends
  // within about 50 ms of it saying so; any other sleeps once, unless
  // `stop` says so first.
  virtual void sleep_unless(std::chrono::nanoseconds d, const std::function<bool()>& stop) const;
};

// Sleeps for real.
const Sleeper& system_sleeper();

// Advances a FakeClock by each sleep instead of waiting, and counts them.
class FakeSleeper final : public Sleeper {
 public:
  explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}
  void sleep(std::chrono::nanoseconds d) const override;

  // Runs after every sleep (on the sleeping thread), given the count of
  // sleeps so far; lets a test act in the middle of a paced transfer.
  void on_sleep(std::function<void(uint64_t)> hook) FL_EXCLUDES(hook_mutex_);
  uint64_t sleeps() const { return sleeps_.load(); }
  std::chrono::nanoseconds slept() const { return std::chrono::nanoseconds(slept_ns_.load()); }
  // The longest single sleep asked for.
  std::chrono::nanoseconds longest() const { return std::chrono::nanoseconds(longest_ns_.load()); }

 private:
  FakeClock& clock_;
  mutable std::atomic<uint64_t> sleeps_{0};
  mutable std::atomic<int64_t> slept_ns_{0};
  mutable std::atomic<int64_t> longest_ns_{0};
  mutable Mutex hook_mutex_;
  std::function<void(uint64_t)> hook_ FL_GUARDED_BY(hook_mutex_);
};

}  // namespace ferrolune::platform
