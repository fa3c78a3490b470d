/*
 * Provides a sleeper that really waits and a fake one that moves a clock and keeps counts, both
 * behind the same interface.
 */
#include "platform/sleeper.h"

#include <algorithm>
#include <thread>

namespace ferrolune::platform {
namespace {

constexpr std::chrono::nanoseconds kStopLook = std::chrono::milliseconds(50);

class SystemSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::nanoseconds d) const override {
    if (d.count() > 0) std::this_thread::sleep_for(d);
  }
  void sleep_unless(std::chrono::nanoseconds d, const std::function<bool()>& stop) const override {
    // For 120 ms this sleeps 50, 50 and 20, asking stop before each; left then falls to -30 ms and
    // ends the loop.
    for (std::chrono::nanoseconds left = d; left.count() > 0 && !stop(); left -= kStopLook) {
      sleep(std::min(left, kStopLook));
    }
  }
};

}  // namespace

void Sleeper::sleep_unless(std::chrono::nanoseconds d, const std::function<bool()>& stop) const {
  if (!stop()) sleep(d);
}

// Never destroyed: detached threads may still sleep on it while the process
// runs its exit.
const Sleeper& system_sleeper() {
  static const SystemSleeper* const sleeper = new SystemSleeper;
  return *sleeper;
}

void FakeSleeper::sleep(std::chrono::nanoseconds d) const {
  if (d.count() > 0) {
    clock_.advance(d);
    slept_ns_ += d.count();
    int64_t longest = longest_ns_.load();
    // A failed exchange reloads longest, so the loop ends once this sleep is stored or another
    // thread's is at least as long.
    while (d.count() > longest && !longest_ns_.compare_exchange_weak(longest, d.count())) {
    }
  }
  // Sleeps of zero or less are counted too, and reach the hook.
  uint64_t n = ++sleeps_;
  std::function<void(uint64_t)> hook;
  {
    MutexLock lock(hook_mutex_);
    // Copied so that the hook runs unlocked and may itself call on_sleep.
    hook = hook_;
  }
  if (hook) hook(n);
}

void FakeSleeper::on_sleep(std::function<void(uint64_t)> hook) {
  MutexLock lock(hook_mutex_);
  hook_ = std::move(hook);
}

}  // namespace ferrolune::platform
