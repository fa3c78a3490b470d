#include "core/control/control.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/error_kinds.h"

namespace ferrolune::control {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint64_t kPiece = 65'536;

double secs(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// What the interfaces show: other traffic at a steady rate on the fake clock,
// plus whatever of the job's own bytes the test has let through.
struct Traffic {
  explicit Traffic(const platform::Clock& c) : clock(c) {}
  const platform::Clock& clock;
  double others_rate = 0;
  std::atomic<uint64_t> own_shown{0};
  std::atomic<uint64_t> reads{0};
};

class TrafficMeter final : public yielding::Meter {
 public:
  explicit TrafficMeter(std::shared_ptr<Traffic> t) : t_(std::move(t)) {}
  std::vector<yielding::Reading> read() override {
    ++t_->reads;
    double others = t_->others_rate * secs(t_->clock.monotonic());
    auto bytes = static_cast<uint64_t>(others) + t_->own_shown.load();
    return {{"en0", static_cast<uint32_t>(bytes), 0}};
  }

 private:
  std::shared_ptr<Traffic> t_;
};

struct Paced : ::testing::Test {
  // Passes `bytes` through the control in pieces of at most `piece`, the way
  // a store does, and gives the time slept on the fake clock.
  double send(Control& c, uint64_t bytes, uint64_t piece = kPiece, Traffic* shown = nullptr) {
    auto before = sleeper.slept();
    for (uint64_t left = bytes; left > 0;) {
      uint64_t n = std::min(left, piece);
      c.throttle(n);
      if (shown) shown->own_shown += n;
      left -= n;
    }
    return secs(sleeper.slept() - before);
  }
  platform::FakeClock clock;
  platform::FakeSleeper sleeper{clock};
};

TEST(Control, StateChanges) {
  Control c;
  EXPECT_TRUE(c.checkpoint());
  EXPECT_TRUE(c.pause());
  EXPECT_FALSE(c.pause()) << "only a running control pauses";
  EXPECT_EQ(c.state(), State::Paused);
  c.resume();
  EXPECT_EQ(c.state(), State::Running);
  c.resume();
  EXPECT_EQ(c.state(), State::Running);
  c.stop();
  EXPECT_FALSE(c.pause());
  c.resume();
  EXPECT_EQ(c.state(), State::Stopped) << "there is no way back from stopped";
  auto r = c.checkpoint();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<Stopped>());
  EXPECT_EQ(r.error().full(), "stopped");
}

// Waits (without sleeping) until `n` threads are blocked in checkpoint().
void until_waiting(const Control& c, uint32_t n) {
  while (c.waiting() < n) std::this_thread::yield();
}

TEST(Control, PauseBlocksCheckpointsUntilResume) {
  Control c;
  c.pause();
  std::atomic<int> passed{0};
  std::vector<std::jthread> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.emplace_back([&] {
      if (c.checkpoint()) ++passed;
    });
  }
  until_waiting(c, 4);
  EXPECT_EQ(passed, 0);
  c.resume();
  jobs.clear();
  EXPECT_EQ(passed, 4);
  EXPECT_EQ(c.waiting(), 0u);
}

TEST_F(Paced, StopReleasesEveryWaiter) {
  Control c(clock, sleeper);
  c.set_upload_limit(1);  // a piece would take 18 hours
  c.pause();
  std::atomic<int> stopped{0};
  std::vector<std::jthread> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.emplace_back([&] {
      auto r = c.checkpoint();
      if (!r && r.error().is<Stopped>()) ++stopped;
    });
  }
  Control uploads(clock, sleeper);
  uploads.set_upload_limit(1);
  for (int i = 0; i < 2; ++i) jobs.emplace_back([&] { uploads.throttle(kPiece); });
  until_waiting(c, 4);
  while (sleeper.sleeps() < 2) std::this_thread::yield();
  c.stop();
  uploads.stop();
  jobs.clear();
  EXPECT_EQ(stopped, 4);
  EXPECT_LT(secs(sleeper.slept()), 2.0 * kPiece) << "both uploads ended long before their debt";
  EXPECT_LE(sleeper.longest(), milliseconds(50));
}

TEST_F(Paced, UploadLimitOnTheClock) {
  struct Case {
    const char* name;
    uint64_t limit;
    std::chrono::nanoseconds made_ago;
    uint64_t bytes;
    double seconds;
  };
  for (const Case& k : {
           Case{"a full bucket passes a quarter second at once", 1'000'000, seconds(10), 250'000, 0},
           Case{"then one second per limit's worth", 1'000'000, seconds(10), 1'250'000, 1.0},
           Case{"a new control starts empty", 1'000'000, {}, 1'000'000, 1.0},
           Case{"a slower limit", 100'000, seconds(10), 125'000, 1.0},
           Case{"no limit, no waiting", 0, {}, 100'000'000, 0},
       }) {
    platform::FakeClock clock;
    platform::FakeSleeper sleeper(clock);
    Control c(clock, sleeper);
    c.set_upload_limit(k.limit);
    clock.advance(k.made_ago);
    auto before = sleeper.slept();
    for (uint64_t left = k.bytes; left > 0; left -= std::min(left, kPiece)) {
      c.throttle(std::min(left, kPiece));
    }
    EXPECT_NEAR(secs(sleeper.slept() - before), k.seconds, 0.001) << k.name;
    EXPECT_LE(sleeper.longest(), milliseconds(50)) << k.name;
  }
}

TEST_F(Paced, ThrottleZeroPaysOffADebtLeftByAPause) {
  Control c(clock, sleeper);
  c.set_upload_limit(1'000'000);
  clock.advance(seconds(10));
  c.pause();
  EXPECT_EQ(send(c, 1'000'000, 1'000'000), 0) << "a paused control never sleeps";
  c.resume();
  EXPECT_NEAR(send(c, 0), 0, 0.001);
  c.throttle(0);
  EXPECT_NEAR(secs(sleeper.slept()), 0.75, 0.001);
}

TEST_F(Paced, StopCutsALongSleepShort) {
  Control c(clock, sleeper);
  c.set_upload_limit(1);
  sleeper.on_sleep([&](uint64_t n) {
    if (n == 3) c.stop();
  });
  c.throttle(kPiece);
  EXPECT_EQ(sleeper.sleeps(), 3u);
  EXPECT_EQ(sleeper.slept(), milliseconds(150));
}

// Warms a yielder up on other traffic of 1 MB/s with uploads at 64 KiB/s,
// then checks which of the upload limit and the yield rate governs, and
// that the limit counts as holding the uploads back only when it does.
TEST_F(Paced, TheSmallerOfLimitAndYieldRateGoverns) {
  auto traffic = std::make_shared<Traffic>(clock);
  traffic->others_rate = 1'000'000;
  Control c(clock, sleeper);
  c.give_way_with(yielding::Yielder(std::make_unique<TrafficMeter>(traffic)));
  c.set_upload_limit(65'536);
  send(c, 131'072, 8'192, traffic.get());
  ASSERT_TRUE(c.giving_way_now());
  ASSERT_EQ(c.yield_rate(), 65'536u) << "the slowest rate while others are busy";

  struct Case {
    uint64_t limit;
    double rate;
    bool held_by_limit;
  };
  for (const Case& k : {Case{0, 65'536, false}, Case{1'000'000, 65'536, false},
                        Case{30'000, 30'000, true}}) {
    c.set_upload_limit(k.limit);
    send(c, 8'192, 8'192, traffic.get());  // the debt left at the old rate
    double took = send(c, 131'072, 8'192, traffic.get());
    EXPECT_NEAR(131'072 / took, k.rate, k.rate * 0.02) << "limit " << k.limit;
    EXPECT_TRUE(c.giving_way_now());
    EXPECT_EQ(c.held_by_limit(), k.held_by_limit) << "limit " << k.limit;
  }
}

// The limit counts as holding the job back only while transfers wait for
// it, and for a second after: a limit merely set, or a job that sends
// slower than it, is not what slows anything.
TEST(ControlLimit, HeldOnlyWhileTransfersWaitForIt) {
  struct Case {
    const char* name;
    uint64_t limit;
    uint64_t bytes;
    std::chrono::nanoseconds then;  // after the bytes went
    bool held;
  };
  for (const Case& k : {
           Case{"no limit", 0, 10'000'000, {}, false},
           Case{"under what a full bucket passes", 1'000'000, 200'000, {}, false},
           Case{"over it: the last piece waited", 1'000'000, 2'000'000, {}, true},
           Case{"within the second after the wait", 1'000'000, 2'000'000, milliseconds(900),
                true},
           Case{"a second after the wait", 1'000'000, 2'000'000, seconds(1), false},
       }) {
    platform::FakeClock clock;
    platform::FakeSleeper sleeper(clock);
    Control c(clock, sleeper);
    c.set_upload_limit(k.limit);
    clock.advance(seconds(10));  // a full bucket
    for (uint64_t left = k.bytes; left > 0; left -= std::min(left, kPiece)) {
      c.throttle(std::min(left, kPiece));
    }
    clock.advance(k.then);
    EXPECT_EQ(c.held_by_limit(), k.held) << k.name;
  }
}

// Held while it sleeps for the limit, so a look from another thread during
// a long wait sees it.
TEST_F(Paced, HeldWhileAWaitForTheLimitLasts) {
  Control c(clock, sleeper);
  c.set_upload_limit(kPiece / 10);  // a piece takes ten seconds
  std::atomic<bool> seen_during{false};
  sleeper.on_sleep([&](uint64_t n) {
    if (n == 150) seen_during = c.held_by_limit();
  });
  c.throttle(kPiece);
  EXPECT_TRUE(seen_during) << "looked at seven and a half seconds into the wait";
}

TEST_F(Paced, GivingWayWithNoneStopsLooking) {
  auto traffic = std::make_shared<Traffic>(clock);
  Control c(clock, sleeper);
  c.give_way_with(yielding::Yielder(std::make_unique<TrafficMeter>(traffic)));
  ASSERT_TRUE(c.giving_way());
  for (int i = 0; i < 4; ++i) {
    c.throttle(kPiece);
    clock.advance(milliseconds(300));
  }
  uint64_t reads = traffic->reads;
  EXPECT_GT(reads, 0u);
  c.give_way_with(std::nullopt);
  EXPECT_FALSE(c.giving_way());
  EXPECT_EQ(c.yield_rate(), 0u);
  for (int i = 0; i < 4; ++i) {
    c.throttle(kPiece);
    clock.advance(milliseconds(300));
  }
  EXPECT_EQ(traffic->reads, reads);
}

// Bytes the interfaces have not shown hold the next piece back in 10 ms
// steps, until they show up, until 100 ms pass without progress, or until
// the job stops.
TEST(ControlAhead, HoldsBackUnseenBytes) {
  struct Case {
    const char* name;
    uint64_t shown_at_sleep;  // 0: never
    uint64_t stop_at_sleep;   // 0: never
    uint64_t sleeps;
  };
  for (const Case& k : {Case{"held until the bytes show up", 3, 0, 3},
                        Case{"forgiven after 100 ms without progress", 0, 0, 11},
                        Case{"ended by a stop", 0, 2, 2}}) {
    platform::FakeClock clock;
    platform::FakeSleeper sleeper(clock);
    auto traffic = std::make_shared<Traffic>(clock);
    Control c(clock, sleeper);
    c.give_way_with(yielding::Yielder(std::make_unique<TrafficMeter>(traffic)));
    // Looks at 0, 250 and 500 ms; by the last, 320 KiB went out unseen.
    c.throttle(kPiece);
    clock.advance(milliseconds(250));
    for (int i = 0; i < 4; ++i) c.throttle(kPiece);
    clock.advance(milliseconds(250));
    c.throttle(kPiece);
    ASSERT_EQ(sleeper.sleeps(), 0u) << k.name;

    sleeper.on_sleep([&](uint64_t n) {
      if (n == k.shown_at_sleep) traffic->own_shown = 6 * kPiece;
      if (n == k.stop_at_sleep) c.stop();
    });
    c.throttle(kPiece);
    EXPECT_EQ(sleeper.sleeps(), k.sleeps) << k.name;
    EXPECT_EQ(sleeper.slept(), milliseconds(10 * k.sleeps)) << k.name;
  }
}

TEST(ControlPacing, AppliesTheSettings) {
  Control c;
  apply_pacing(c, 8, false);
  EXPECT_EQ(c.upload_limit(), 1'000'000u);
  EXPECT_FALSE(c.giving_way());
  apply_pacing(c, 0, true);
  EXPECT_EQ(c.upload_limit(), 0u);
  EXPECT_TRUE(c.giving_way());
  apply_pacing(c, UINT64_MAX, false);
  EXPECT_EQ(c.upload_limit(), UINT64_MAX) << "a limit beyond counting is no limit in practice";
  EXPECT_FALSE(c.giving_way());
}

}  // namespace
}  // namespace ferrolune::control
