// Turns at writing one file: many threads take turns at once, whether the
// next one waits awake, falls asleep after a few looks, or sleeps at once;
// no two turns overlap and every turn is had (a wake-up lost leaves the
// test hanging).
#include "core/restore/turns.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ferrolune::restore {
namespace {

struct Case {
  const char* name;
  uint32_t most_spins;
};

class TurnsTest : public ::testing::TestWithParam<Case> {};

TEST_P(TurnsTest, NoTwoTurnsOverlapAndEveryTurnIsHad) {
  constexpr int kThreads = 8;
  constexpr int kTurns = 300;  // per thread
  Turns turns(GetParam().most_spins);
  std::atomic<int> inside{0}, overlaps{0};
  int had = 0;  // only ever touched inside a turn
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTurns; ++i) {
        Turns::Held turn(turns);
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++had;
        std::this_thread::yield();  // let the others pile up behind
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(had, kThreads * kTurns);
}

INSTANTIATE_TEST_SUITE_P(Waits, TurnsTest,
                         ::testing::Values(Case{"AwakeUntilItsTurn", Turns::kMostSpins},
                                           Case{"AsleepAfterAFewLooks", 3},
                                           Case{"AsleepAtOnce", 0}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace ferrolune::restore
