/*
 * Checks wake-ups set by wall-clock time: the arithmetic that turns a delay into a deadline, and
 * the threads that run callbacks when deadlines come. Callbacks run away from the test's thread,
 * so they report to a Fired object, which the test waits on.
 */
#include "platform/realtime_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

namespace ferrolune::platform {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(RealTimeTimer, DeadlinesSaturateRatherThanWrap) {
  // The largest int64_t is 9'223'372'036'854'775'807 ns. So 9'223'372'036 whole seconds still fit
  // and leave room for 854'775'807 ns; adding 999'999'999 goes past the end and gives kMax, as
  // does one second more.
  struct Case {
    const char* name;
    int64_t now;
    RealDelay delay;
    int64_t deadline;
  } cases[] = {
      {"seconds and nanoseconds", 1'000, {2, 500}, 2'000'001'500},
      {"no delay", 1'000, {0, 0}, 1'000},
      {"seconds whose nanoseconds overflow", 0, {std::numeric_limits<uint64_t>::max(), 0}, kMax},
      {"just too many seconds", 0, {9'223'372'037, 0}, kMax},
      {"the last whole second, then nanoseconds past the end",
       0,
       {9'223'372'036, 999'999'999},
       kMax},
      {"a sum past the end", kMax - 10, {0, 11}, kMax},
      {"a sum at the end", kMax - 10, {0, 10}, kMax},
      {"a sum just before the end", kMax - 10, {0, 9}, kMax - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(deadline_after(c.now, c.delay), c.deadline) << c.name;
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class Fired {
 public:
  std::function<void()> note(int which) {
    return [this, which] {
      std::lock_guard lock(mutex_);
      order_.push_back(which);
      changed_.notify_all();
    };
  }
  // Gives up after ten seconds and returns whatever has run by then, so a lost callback shows as a
  // failed comparison and not as a hang. The copy is made under the lock.
  std::vector<int> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return order_.size() >= count; });
    return order_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> order_;
};

TEST(RealTimeTimer, CallbacksRunOnceEachInDeadlineOrder) {
  Fired fired;
  // Declared after fired and therefore destroyed first: the callback still pending at kMax points
  // into fired.
  auto timers = RealTimeTimers::start();
  ASSERT_TRUE(timers);
  // One reading of the clock serves all the deadlines, so their order does not depend on how long
  // the calls take.
  const int64_t now = now_ns();
  (*timers)->at(now + 80'000'000, fired.note(3));
  (*timers)->at(now + 30'000'000, fired.note(2));
  (*timers)->at(now - 1'000'000'000, fired.note(1));  // already past: at once
  (*timers)->at(kMax, fired.note(9));                 // never, and dropped at the end
  EXPECT_EQ(fired.wait_for(3), (std::vector<int>{1, 2, 3}));
  // A callback may set the next wake-up.
  RealTimeTimers* t = timers->get();
  // The inner call is made from within a running callback. Timers that held a non-recursive lock
  // of their own during callbacks would deadlock here.
  t->after({0, 1'000'000}, [&fired, t] { t->after({0, 1'000'000}, fired.note(5)); });
  EXPECT_EQ(fired.wait_for(4), (std::vector<int>{1, 2, 3, 5}));
}

TEST(RealTimeTimer, TheSharedTimersRunAWakeUp) {
  Fired fired;
  after_real_time({0, 5'000'000}, fired.note(1));
  EXPECT_EQ(fired.wait_for(1), std::vector<int>{1});
}

}  // namespace
}  // namespace ferrolune::platform
