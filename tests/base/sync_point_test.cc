// Sync points as tests use them: waiting for a thread to arrive, holding it
// there, running something on it there, and an armed set that forgets
// everything when it goes.
#include "base/sync_point.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ferrolune {
namespace {

using namespace std::chrono_literals;

class SyncPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out of this build";
  }
};

TEST_F(SyncPointTest, AHeldThreadWaitsThereUntilReleased) {
  SyncPoints points;
  points.hold("test.middle");
  std::atomic<int> stage{0};
  std::thread worker([&] {
    stage = 1;
    FL_SYNC_POINT("test.middle");
    stage = 2;
  });
  ASSERT_TRUE(points.wait_until_reached("test.middle"));
  // Arrived, and cannot get past the point while it is held.
  EXPECT_EQ(stage.load(), 1);
  EXPECT_EQ(points.reached("test.middle"), 1u);
  points.release("test.middle");
  worker.join();
  EXPECT_EQ(stage.load(), 2);
}

TEST_F(SyncPointTest, WhatIsSetToRunThereRunsOnTheArrivingThreadEachTime) {
  SyncPoints points;
  std::atomic<int> runs{0};
  std::thread::id ran_on;
  points.on("test.each", [&] {
    ran_on = std::this_thread::get_id();
    ++runs;
  });
  std::thread worker([] {
    for (int i = 0; i < 3; ++i) FL_SYNC_POINT("test.each");
  });
  const std::thread::id worker_id = worker.get_id();
  worker.join();
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(ran_on, worker_id);
  EXPECT_EQ(points.reached("test.each"), 3u);
  EXPECT_EQ(points.reached("test.never"), 0u);
}

TEST_F(SyncPointTest, WaitingForAPointNobodyReachesEndsAtItsLimit) {
  SyncPoints points;
  FL_SYNC_POINT("test.once");
  EXPECT_TRUE(points.wait_until_reached("test.once", 1, 0s));
  EXPECT_FALSE(points.wait_until_reached("test.once", 2, 20ms));
}

// A set that goes lets the threads it held go on, and the next one starts
// from nothing: no count, no hold, nothing to run.
TEST_F(SyncPointTest, GoingReleasesEveryHeldThreadAndForgetsEverything) {
  std::atomic<bool> passed{false};
  std::atomic<int> runs{0};
  std::thread worker;
  {
    SyncPoints points;
    points.hold("test.gate");
    points.on("test.gate", [&] { ++runs; });
    worker = std::thread([&] {
      FL_SYNC_POINT("test.gate");
      passed = true;
    });
    ASSERT_TRUE(points.wait_until_reached("test.gate"));
  }
  worker.join();
  EXPECT_TRUE(passed.load());

  FL_SYNC_POINT("test.gate");  // nothing is armed: not counted
  SyncPoints next;
  EXPECT_EQ(next.reached("test.gate"), 0u);
  FL_SYNC_POINT("test.gate");  // no longer held, nothing left to run
  EXPECT_EQ(next.reached("test.gate"), 1u);
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace ferrolune
