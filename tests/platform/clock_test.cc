#include "platform/clock.h"

#include <gtest/gtest.h>

namespace ferrolune::platform {
namespace {

TEST(FakeClock, MovesOnlyWhenTold) {
  FakeClock c(1'000);
  EXPECT_EQ(c.unix_seconds(), 1'000u);
  auto mono = c.monotonic();
  c.advance(std::chrono::seconds(5));
  EXPECT_EQ(c.unix_seconds(), 1'005u);
  EXPECT_EQ(c.monotonic() - mono, std::chrono::seconds(5));
  // The wall clock may go back; the others do not follow it.
  c.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(10)));
  EXPECT_EQ(c.unix_seconds(), 10u);
  EXPECT_EQ(c.monotonic() - mono, std::chrono::seconds(5));
}

TEST(FakeClock, WallBeforeEpochReadsAsZeroSeconds) {
  FakeClock c(-5);
  EXPECT_EQ(c.unix_seconds(), 0u);
}

TEST(SystemClock, ReadsTheMachine) {
  const Clock& c = system_clock();
  EXPECT_GT(c.unix_seconds(), 1'600'000'000u);
  auto first = c.monotonic();
  auto second = c.monotonic();
  EXPECT_LE(first, second);
  EXPECT_GT(c.boot().count(), 0);
}

}  // namespace
}  // namespace ferrolune::platform
