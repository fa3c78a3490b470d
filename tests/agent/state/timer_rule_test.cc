// The timer's decision for one turn: end the pause, wait for the earliest
// moment that ends a hold, or wait for a change; quiet hours across
// midnight and on the two days a year the clocks move.
#include "agent/state/timer_rule.h"

#include <gtest/gtest.h>

#include "agent/state/agent_state.h"
#include "tests/agent/state/quiet_day.h"
#include "tests/core/state/time_zone.h"

namespace ferrolune::daemon {
namespace {

using ferrolune::testing::kJan10;
using ferrolune::testing::window;
constexpr uint64_t kHour = 3600;

TimerStep until(uint64_t wake) { return {TimerStep::Kind::WaitUntil, wake}; }
const TimerStep kEndPause{TimerStep::Kind::EndPause, 0};
const TimerStep kForChange{TimerStep::Kind::WaitForChange, 0};

TEST(TimerStep, TheEarliestMomentThatEndsAHold) {
  ferrolune::testing::Zone utc("UTC");
  const uint64_t noon = kJan10 + 12 * kHour;
  struct Case {
    const char* what;
    TimerInputs in;
    uint64_t now;
    TimerStep want;
  };
  const Case cases[] = {
      {"nothing holds", {}, noon, kForChange},
      {"a pause that has ended", {noon - 1, {}, {}}, noon, kEndPause},
      {"a pause ending this second", {noon, {}, {}}, noon, kEndPause},
      {"a pause ending later", {noon + 60, {}, {}}, noon, until(noon + 60)},
      {"a pause until resumed", {kNoEnd, {}, {}}, noon, kForChange},
      {"a pause until resumed, quiet hours", {kNoEnd, window(22, 7), {}}, noon,
       until(kJan10 + 22 * kHour)},
      {"a pause before quiet hours", {noon + 60, window(22, 7), {}}, noon, until(noon + 60)},
      {"outside quiet hours over midnight", {{}, window(22, 7), {}}, noon,
       until(kJan10 + 22 * kHour)},
      {"inside them before midnight", {{}, window(22, 7), {}}, kJan10 + 23 * kHour,
       until(kJan10 + 31 * kHour)},
      {"inside them after midnight", {{}, window(22, 7), {}}, kJan10 + 3 * kHour,
       until(kJan10 + 7 * kHour)},
      {"at their end, which is outside", {{}, window(22, 7), {}}, kJan10 + 7 * kHour,
       until(kJan10 + 22 * kHour)},
      {"quiet hours within one day", {{}, window(1, 5), {}}, noon, until(kJan10 + 25 * kHour)},
      {"the maker's hold ahead", {{}, {}, noon + 600}, noon, until(noon + 600)},
      {"the maker's hold over", {{}, {}, noon}, noon, kForChange},
      {"the maker's hold before quiet hours", {{}, window(22, 7), noon + 600}, noon,
       until(noon + 600)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timer_step(c.in, c.now), c.want) << c.what;
  }
}

// 22:00 to 07:00 in Berlin: the night of 28 to 29 March 2026 is an hour
// short, that of 24 to 25 October an hour long.
TEST(TimerStep, QuietHoursOnTheDaysTheClocksMove) {
  ferrolune::testing::Zone berlin("Europe/Berlin");
  struct Case {
    const char* what;
    uint64_t now;
    uint64_t wake;
  };
  const Case cases[] = {
      {"spring, noon: 22:00 CET", 1774695600, 1774731600},        // 21:00 UTC
      {"spring, 23:00: 07:00 CEST", 1774735200, 1774760400},      // 05:00 UTC
      {"autumn, noon: 22:00 CEST", 1792836000, 1792872000},       // 20:00 UTC
      {"autumn, 01:00 CEST: 07:00 CET", 1792882800, 1792908000},  // 06:00 UTC
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timer_step({{}, window(22, 7), {}}, c.now), until(c.wake)) << c.what;
  }
}

TEST(TimerStep, TheWaitIsTheSecondsLeftOrABriefRecheck) {
  EXPECT_EQ(timer_wait(kJan10 + 60, kJan10), std::chrono::seconds(60));
  EXPECT_EQ(timer_wait(kJan10, kJan10), kTimerRecheck);
  EXPECT_EQ(timer_wait(kJan10 - 5, kJan10), kTimerRecheck);
  // The far end of a wait is capped well clear of overflowing a deadline.
  EXPECT_LT(timer_wait(kNoEnd - 1, kJan10), std::chrono::hours(24 * 365 * 101));
}

}  // namespace
}  // namespace ferrolune::daemon
