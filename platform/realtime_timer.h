// Wake-ups at a wall-clock time: a callback runs once the real-time clock
// has reached a deadline, also when the computer slept in between or the
// clock was set forward past it.
//
// `RealTimeTimers` keeps the pending deadlines and one timerfd on
// CLOCK_REALTIME armed (absolute, cancel-on-set) for the earliest; when it
// fires, or the clock is set, every callback whose deadline has come runs on
// the timers' own thread, in deadline order, and the next is armed.
// `deadline_after` adds a delay of whole seconds and nanoseconds to a time
// in nanoseconds since the epoch, saturating at the largest signed 64-bit
// value, so a delay too large to count still waits (for ever) rather than
// wrapping into the past. `after_real_time` uses one set of timers shared by
// the whole process, started at its first use.
//
// Thread-safety: `after` may be called from any thread, also from a
// callback; callbacks run one at a time. The destructor drops what is still
// pending and waits for a running callback.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "base/error.h"
#include "base/thread_safety.h"
#include "platform/fd.h"
#include "platform/poll_thread.h"

namespace ferrolune::platform {

struct RealDelay {
  uint64_t seconds = 0;
  uint32_t nanos = 0;  // below 10^9
};

int64_t deadline_after(int64_t now_ns, RealDelay delay);

class RealTimeTimers {
 public:
  static Result<std::unique_ptr<RealTimeTimers>> start();
  ~RealTimeTimers();
  RealTimeTimers(const RealTimeTimers&) = delete;
  RealTimeTimers& operator=(const RealTimeTimers&) = delete;

  // Runs `callback` once the real-time clock reads `deadline_ns` or later.
  void at(int64_t deadline_ns, std::function<void()> callback) FL_EXCLUDES(mutex_);
  void after(RealDelay delay, std::function<void()> callback) FL_EXCLUDES(mutex_);

 private:
  explicit RealTimeTimers(Fd timer) : timer_(std::move(timer)) {}
  void fired() FL_EXCLUDES(mutex_);
  void arm_locked() FL_REQUIRES(mutex_);

  Fd timer_;
  Mutex mutex_;
  std::multimap<int64_t, std::function<void()>> pending_ FL_GUARDED_BY(mutex_);
  std::unique_ptr<PollThread> thread_;
};

// Best effort: when no timers can be started, the callback is dropped.
void after_real_time(RealDelay delay, std::function<void()> callback);

}  // namespace ferrolune::platform
