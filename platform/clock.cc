/*
 * Gives the system's clocks and a hand-driven one behind the same interface. The real clock keeps
 * no state and asks the kernel at each reading. The fake one holds three nanosecond counters,
 * which its readings convert and its setters change.
 */
#include "platform/clock.h"

#include <time.h>

namespace ferrolune::platform {
namespace {

std::chrono::nanoseconds read(clockid_t id) {
  // Zeroed first, so a clock the kernel refuses reads as 0 and not as stack garbage.
  timespec ts{};
  clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wall() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::nanoseconds monotonic() const override { return read(CLOCK_MONOTONIC); }
  std::chrono::nanoseconds boot() const override { return read(CLOCK_BOOTTIME); }
};

}  // namespace

uint64_t Clock::unix_seconds() const {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(wall().time_since_epoch()).count();
  // Without the clamp, a time before 1970 such as -5 would wrap to a huge unsigned number.
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

// Never destroyed: detached threads may still read it while the process
// runs its exit.
const Clock& system_clock() {
  static const SystemClock* const clock = new SystemClock;
  return *clock;
}

// The default of 1,700,000,000 s becomes 1.7e18 ns, within the 9.2e18 that int64_t holds. The
// other two clocks start at one second whatever is passed.
FakeClock::FakeClock(int64_t unix_seconds) : wall_ns_(unix_seconds * 1'000'000'000) {}

std::chrono::system_clock::time_point FakeClock::wall() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(wall_ns_.load())));
}

std::chrono::nanoseconds FakeClock::monotonic() const {
  return std::chrono::nanoseconds(mono_ns_.load());
}

std::chrono::nanoseconds FakeClock::boot() const { return std::chrono::nanoseconds(boot_ns_.load()); }

// Three separate atomic additions: a reader on another thread may see the wall clock moved and the
// boot clock not yet.
void FakeClock::advance(std::chrono::nanoseconds d) {
  wall_ns_ += d.count();
  mono_ns_ += d.count();
  boot_ns_ += d.count();
}

void FakeClock::set_wall(std::chrono::system_clock::time_point t) {
  wall_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace ferrolune::platform
