/*
 * Turns wall-clock deadlines into calls on one background thread. Callbacks wait in a map sorted
 * by deadline, with the timerfd armed for the first; when it becomes readable, fired takes out
 * what is due, arms the timer for the rest and runs the callbacks. Each change to the map is
 * followed by arm_locked under the same lock, so the timer keeps matching the earliest entry.
 */
#include "platform/realtime_timer.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace ferrolune::platform {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kNanosPerSecond = 1'000'000'000;

int64_t real_now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

}  // namespace

int64_t deadline_after(int64_t now_ns, RealDelay delay) {
  constexpr uint64_t kMaxSeconds = static_cast<uint64_t>(kMax / kNanosPerSecond);
  if (delay.seconds > kMaxSeconds) return kMax;
  int64_t span = static_cast<int64_t>(delay.seconds) * kNanosPerSecond;
  // At the largest accepted 9223372036 seconds, only 854775807 nanoseconds still fit.
  if (span > kMax - delay.nanos) return kMax;
  span += delay.nanos;
  // For a now_ns below zero, kMax - now_ns would itself overflow, while the sum below can't.
  if (now_ns > 0 && span > kMax - now_ns) return kMax;
  return now_ns + span;
}

Result<std::unique_ptr<RealTimeTimers>> RealTimeTimers::start() {
  // Non-blocking, so that a wake-up with nothing to read can't hang the thread in fired.
  Fd timer(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!timer.ok()) return fail_errno("timerfd_create");
  std::unique_ptr<RealTimeTimers> t(new RealTimeTimers(std::move(timer)));
  RealTimeTimers* self = t.get();
  // Started last, because the thread calls fired through the raw pointer and needs the finished
  // object.
  t->thread_ = FL_TRY(PollThread::start(t->timer_.get(), POLLIN, [self] { self->fired(); }));
  return t;
}

// The thread goes first, while the members that fired uses still exist.
RealTimeTimers::~RealTimeTimers() { thread_.reset(); }

void RealTimeTimers::at(int64_t deadline_ns, std::function<void()> callback) {
  MutexLock lock(mutex_);
  pending_.emplace(deadline_ns, std::move(callback));
  arm_locked();
}

void RealTimeTimers::after(RealDelay delay, std::function<void()> callback) {
  at(deadline_after(real_now_ns(), delay), std::move(callback));
}

void RealTimeTimers::arm_locked() {
  // Left all zero when nothing is pending, which disarms the timer.
  itimerspec spec{};
  if (!pending_.empty()) {
    int64_t deadline = std::max<int64_t>(pending_.begin()->first, 1);  // 0 would disarm
    spec.it_value.tv_sec = static_cast<time_t>(deadline / kNanosPerSecond);
    spec.it_value.tv_nsec = static_cast<long>(deadline % kNanosPerSecond);
  }
  // Cancel-on-set wakes us when the clock is set, so that deadlines are
  // judged again against the new time. Arming cannot fail with these
  // arguments on a live timerfd.
  ::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
}

void RealTimeTimers::fired() {
  uint64_t expirations = 0;
  // ECANCELED (the clock was set) and EAGAIN both just mean: look again.
  [[maybe_unused]] ssize_t n = ::read(timer_.get(), &expirations, sizeof expirations);
  std::vector<std::function<void()>> due;
  {
    MutexLock lock(mutex_);
    const int64_t now = real_now_ns();
    while (!pending_.empty() && pending_.begin()->first <= now) {
      due.push_back(std::move(pending_.begin()->second));
      pending_.erase(pending_.begin());
    }
    arm_locked();
  }
  // Run without the mutex, since a callback may call at or after, which take it.
  for (auto& callback : due) callback();
}

void after_real_time(RealDelay delay, std::function<void()> callback) {
  // Tried once per process: after a failed start the pointer stays null and later calls drop their
  // callbacks too.
  static std::unique_ptr<RealTimeTimers> timers = [] {
    Result<std::unique_ptr<RealTimeTimers>> t = RealTimeTimers::start();
    return t ? std::move(*t) : nullptr;
  }();
  if (timers) timers->after(delay, std::move(callback));
}

}  // namespace ferrolune::platform
