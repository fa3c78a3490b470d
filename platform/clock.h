// Clocks, injectable so that library code never reads the time itself.
//
// `wall` is the calendar time (may jump), `monotonic` never goes back while
// the machine runs (stops during sleep), `boot` counts from boot including
// sleep. Production passes `system_clock()`; tests pass a FakeClock.
// Implementations are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ferrolune::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point wall() const = 0;
  virtual std::chrono::nanoseconds monotonic() const = 0;
  virtual std::chrono::nanoseconds boot() const = 0;
  // Wall time as whole unix seconds (0 before 1970).
  uint64_t unix_seconds() const;
};

// The real clocks of this machine.
const Clock& system_clock();

// A clock that moves only when told to; every reading is atomic.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t unix_seconds = 1'700'000'000);
  std::chrono::system_clock::time_point wall() const override;
  std::chrono::nanoseconds monotonic() const override;
  std::chrono::nanoseconds boot() const override;

  // Moves all three clocks forward.
  void advance(std::chrono::nanoseconds d);
  // Sets the wall clock alone (it may go back); the others keep running.
  void set_wall(std::chrono::system_clock::time_point t);

 private:
  std::atomic<int64_t> wall_ns_;
  std::atomic<int64_t> mono_ns_{1'000'000'000};
  std::atomic<int64_t> boot_ns_{1'000'000'000};
};

}  // namespace ferrolune::platform
