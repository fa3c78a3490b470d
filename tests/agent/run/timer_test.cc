// The timer thread on a clock that moves only when told and with alarms
// the test fires, so that every wake-up comes from the wall clock reaching
// a moment (the monotonic wait would take minutes or hours): a pause ends
// on time, quiet hours hold and release across midnight and on the days
// the clocks move, new quiet hours wake it, the maker's hold ends. Then the
// real timer over the real clock ends a short pause.
#include "agent/run/timer.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "agent/state/hold.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/agent/state/quiet_day.h"
#include "tests/core/state/time_zone.h"
#include "tests/support/eventually.h"

namespace ferrolune::daemon {
namespace {

using ferrolune::testing::eventually;

using ferrolune::testing::window;

// Alarms on the fake wall clock: set by the timer, fired by the test when
// it moves the clock, as the real timer fires when time passes, after a
// sleep, or when the clock is set.
class FakeAlarms {
 public:
  explicit FakeAlarms(platform::FakeClock& clock) : clock_(clock) {}

  WallAlarm alarm() {
    return [this](uint64_t seconds, std::function<void()> callback) {
      MutexLock lock(mutex_);
      const uint64_t at = clock_.unix_seconds() + seconds;
      pending_.emplace(at, std::move(callback));
      armed_.push_back(at);
    };
  }
  bool armed_for(uint64_t at) {
    return eventually([&] {
      MutexLock lock(mutex_);
      return std::find(armed_.begin(), armed_.end(), at) != armed_.end();
    });
  }
  // Moves the wall clock alone (the monotonic one doesn't count a sleep or
  // a clock set) and runs the alarms that are due.
  void move_to(uint64_t t) {
    clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(t)));
    std::vector<std::function<void()>> due;
    {
      MutexLock lock(mutex_);
      while (!pending_.empty() && pending_.begin()->first <= t) {
        due.push_back(std::move(pending_.begin()->second));
        pending_.erase(pending_.begin());
      }
    }
    for (auto& callback : due) callback();
  }

 private:
  platform::FakeClock& clock_;
  Mutex mutex_;
  std::multimap<uint64_t, std::function<void()>> pending_ FL_GUARDED_BY(mutex_);
  std::vector<uint64_t> armed_ FL_GUARDED_BY(mutex_);
};

class Timer : public testing::AgentFixture {
 protected:
  ~Timer() override { stop(); }

  void start(WallAlarm alarm) { start_for(state, std::move(alarm)); }
  void start_for(std::shared_ptr<AgentState> s, WallAlarm alarm) {
    timed_ = s;
    stop_ = false;
    thread_ = std::thread([this, s, alarm = std::move(alarm)] { run_timer(s, alarm, stop_); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    wake_timer(*timed_);
    thread_.join();
  }
  void at(uint64_t t) { clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(t))); }

  static std::optional<uint64_t> paused_until(AgentState& s) {
    MutexLock lock(s.pause.mutex);
    return s.pause.until;
  }
  static bool held(AgentState& s) { return !s.backup_control->running(); }
  std::optional<std::string> announced() { return state->announced_hold.copy(); }

  FakeAlarms alarms{clock};

 private:
  std::atomic<bool> stop_{false};
  std::shared_ptr<AgentState> timed_;
  std::thread thread_;
};

TEST_F(Timer, APauseEndsByTheWallClock) {
  // Reaching the end as time passes, and a clock set (or a sleep) far past it.
  for (uint64_t late : {uint64_t{0}, uint64_t{7200}}) {
    SCOPED_TRACE(late);
    const uint64_t now = state->now();
    set_pause(*state, now + 60);
    ASSERT_TRUE(held(*state));
    start(alarms.alarm());
    ASSERT_TRUE(alarms.armed_for(now + 60));
    alarms.move_to(now + 60 + late);
    EXPECT_TRUE(eventually([&] { return !paused_until(*state) && !held(*state); }));
    EXPECT_EQ(announced(), std::nullopt);
    EXPECT_NE(log().find("over"), std::string::npos);
    stop();
  }
}

TEST_F(Timer, QuietHoursHoldAndReleaseAcrossMidnightAndWhenClocksMove) {
  struct Case {
    const char* zone;
    uint64_t noon, start, end;
  };
  const Case cases[] = {
      {"UTC", 1768046400, 1768082400, 1768114800},                // 10 to 11 January 2026
      {"Europe/Berlin", 1774695600, 1774731600, 1774760400},      // an hour short
      {"Europe/Berlin", 1792836000, 1792872000, 1792908000},      // an hour long
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ferrolune::testing::Zone zone(c.zone);
    at(c.noon);
    state->quiet_hours.set(window(22, 7));
    start(alarms.alarm());
    ASSERT_TRUE(alarms.armed_for(c.start));
    EXPECT_FALSE(held(*state));
    alarms.move_to(c.start);
    EXPECT_TRUE(eventually([&] { return held(*state); }));
    EXPECT_EQ(announced(), "quiet_hours");
    ASSERT_TRUE(alarms.armed_for(c.end));
    alarms.move_to(c.end);
    EXPECT_TRUE(eventually([&] { return !held(*state); }));
    EXPECT_EQ(announced(), std::nullopt);
    stop();
    state->quiet_hours.set(std::nullopt);
  }
}

TEST_F(Timer, NewQuietHoursWakeItWhileItWaitsForAChange) {
  ferrolune::testing::Zone utc("UTC");
  at(1768046400);  // noon
  start(alarms.alarm());
  state->quiet_hours.set(window(13, 14));
  wake_timer(*state);
  EXPECT_TRUE(alarms.armed_for(1768050000));
}

TEST_F(Timer, TheMakersHoldEndsOnTime) {
  const uint64_t now = state->now();
  state->maker_hold.set(MakerHold{"Sorry.", now + 600});
  apply_hold(*state);
  ASSERT_EQ(announced(), "stopped_by_ferrolune");
  start(alarms.alarm());
  ASSERT_TRUE(alarms.armed_for(now + 600));
  alarms.move_to(now + 600);
  EXPECT_TRUE(eventually([&] { return !held(*state); }));
  EXPECT_EQ(announced(), std::nullopt);
}

TEST_F(Timer, TheRealTimerEndsAShortPause) {
  AgentParts p = parts();
  p.clock = &platform::system_clock();
  p.backup_control = std::make_shared<control::Control>(platform::system_clock());
  std::shared_ptr<AgentState> real = make_agent_state(std::move(p));
  set_pause(*real, real->now() + 1);
  ASSERT_TRUE(held(*real));
  start_for(real, real_wall_alarm());
  EXPECT_TRUE(eventually([&] { return !paused_until(*real) && !held(*real); }));
  stop();
}

}  // namespace
}  // namespace ferrolune::daemon
