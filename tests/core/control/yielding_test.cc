/*
 * Drives a Yielder with made-up interface counters and a made-up clock and checks what a look
 * returns: whether to yield, and at what rate. Script owns the yielder and shares the readings
 * with its meter; a step moves the time, raises the counter, adds to the job's own total and then
 * looks. State carries over from look to look, so the order of steps matters and each scenario
 * needs a fresh Script. The last test reads the machine's real interfaces instead.
 */
#include "core/control/yielding.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace ferrolune::yielding {
namespace {

using Readings = std::vector<Reading>;

// The yielder owns its meter, so the readings sit behind a shared pointer: a test can change them
// later, and the next read() hands out a copy of the new ones.
class FakeMeter final : public Meter {
 public:
  explicit FakeMeter(std::shared_ptr<Readings> shown) : shown_(std::move(shown)) {}
  std::vector<Reading> read() override { return *shown_; }

 private:
  std::shared_ptr<Readings> shown_;
};

// Drives one yielder: time moves in seconds, the interface en0 shows bytes
// (counters wrapping at 2^32), the job reports its own bytes.
class Script {
 public:
  Script() : yielder_(std::make_unique<FakeMeter>(shown_)) {}
  // Looks dt seconds after the previous step; dt may be zero or negative. The counter grows by
  // shown, which has to include the job's own bytes if the interface is to have seen them.
  Look step(double dt, uint64_t shown, uint64_t own = 0) {
    at_ += std::chrono::nanoseconds(static_cast<int64_t>(dt * 1e9));
    // The first step creates en0 at zero, giving later looks a counter to compare with. Readings
    // set through show() are kept, and the first of them is raised.
    if (shown_->empty()) shown_->push_back({"en0", 0, 0});
    (*shown_)[0].sent = static_cast<uint32_t>((*shown_)[0].sent + shown);
    // The yielder is told the total so far, not this step's share.
    total_ += own;
    return yielder_.look(at_, total_);
  }
  void show(Readings r) { *shown_ = std::move(r); }
  Yielder& yielder() { return yielder_; }
  uint64_t total() const { return total_; }

 private:
  // Must stay declared before yielder_: members are initialized in that order, and the constructor
  // hands this pointer to the meter.
  std::shared_ptr<Readings> shown_ = std::make_shared<Readings>();
  Yielder yielder_;
  std::chrono::nanoseconds at_{std::chrono::seconds(5)};
  uint64_t total_ = 0;
};

struct Step {
  double dt;
  uint64_t shown;
  uint64_t own;
  bool yield;
  double rate;
};

std::vector<Step> probe_steps() {
  std::vector<Step> s{{0, 0, 0, false, 0}};
  for (int i = 1; i <= 20; ++i) s.push_back({1, 1'000'000, 0, true, 65'536});
  s.push_back({1, 1'000'000, 0, true, 131'072});  // 20 s of yielding: the probe starts
  s.push_back({1, 1'000'000, 0, true, 262'144});  // the others keep their pace
  s.push_back({1, 1'000'000, 0, true, 524'288});
  s.push_back({1, 700'000, 0, true, 65'536});     // they fell below 80 %: back to base
  return s;
}

TEST(Yielder, Looks) {
  struct Scenario {
    const char* name;
    std::vector<Step> steps;
  };
  // The first look only sets a starting point. Looks 0.25 and 0.5 s later do not yield yet, the
  // one at 0.75 s does, and a single step of 1 s is also enough. When it turns quiet, the first
  // look keeps 65,536 and doubling starts with the second. In the blind scenario 900,000 of the
  // job's bytes are missing at first, then 800,000; the last look shows 2,000,000 more than the
  // job sent, which makes up for them.
  for (const Scenario& sc : {
           Scenario{"others present: base rate once warmed up",
                    {{0, 0, 0, false, 0},
                     {0.25, 1'000'000, 0, false, 0},
                     {0.25, 1'000'000, 0, false, 0},
                     {0.25, 1'000'000, 0, true, 65'536}}},
           Scenario{"quiet doubles the rate until it reaches the peak",
                    {{0, 0, 0, false, 0},
                     {1, 1'000'000, 0, true, 65'536},
                     {1, 0, 0, true, 65'536},
                     {1, 0, 0, true, 131'072},
                     {1, 0, 0, true, 262'144},
                     {1, 0, 0, false, 524'288},
                     {1, 0, 0, false, 524'288}}},
           Scenario{"a probe doubles the rate while the others keep up", probe_steps()},
           Scenario{"blind while the interfaces miss the job's bytes",
                    {{0, 0, 0, false, 0},
                     {1, 1'000'000, 0, true, 65'536},
                     {1, 100'000, 1'000'000, false, 65'536},
                     {1, 1'100'000, 1'000'000, false, 65'536},
                     {1, 3'000'000, 1'000'000, true, 65'536}}},
       }) {
    Script script;
    for (size_t i = 0; i < sc.steps.size(); ++i) {
      const Step& st = sc.steps[i];
      Look got = script.step(st.dt, st.shown, st.own);
      EXPECT_EQ(got, (Look{st.yield, st.rate})) << sc.name << ", look " << i;
    }
  }
}

TEST(Yielder, BlindnessLasts) {
  Script s;
  s.step(0, 0);
  s.step(1, 1'000'000);
  // Only 100,000 of the job's 1,000,000 bytes show up, which turns the yielder blind.
  s.step(1, 100'000, 1'000'000);
  ASSERT_TRUE(s.yielder().state().blind);
  EXPECT_EQ(s.step(1, 5'000'000), (Look{false, 65'536})) << "no own bytes: nothing to judge by";
  EXPECT_TRUE(s.yielder().state().blind);
  // While blind, even 10,000,000 bytes beyond the last look count as none ahead.
  EXPECT_EQ(s.yielder().ahead_by(s.total() + 10'000'000), 0);
}

TEST(Yielder, GapsForgetTheUnseenAndWarmUpAgain) {
  // Too long a gap, no time at all, and a clock that went backwards.
  for (double gap : {3.0, 0.0, -1.0}) {
    Script s;
    s.step(0, 0);
    s.step(0.25, 0, 500'000);
    ASSERT_EQ(s.yielder().state().unseen, 500'000);
    ASSERT_EQ(s.yielder().state().warm_up, 0.25);
    // Shown and own bytes are equal here and would leave the 500,000 unseen as they were, so the
    // zeros below can only come from a reset.
    EXPECT_EQ(s.step(gap, 1'000'000, 1'000'000), (Look{false, 0})) << gap;
    EXPECT_EQ(s.yielder().state().unseen, 0) << gap;
    EXPECT_EQ(s.yielder().state().warm_up, 0) << gap;
  }
}

// What the interfaces saw between two looks, told by the bytes of the job
// they still miss afterwards.
TEST(Yielder, TrafficSeen) {
  struct Case {
    const char* name;
    Readings before, after;
    uint64_t own;
    double unseen;
  };
  // In the wrapping case 296 bytes up to 2^32 and 200 after it make 496 seen, so 504 of 1,000 are
  // missing. With two interfaces, en1's 5,000 count alone; adding en0's 1,000 would leave nothing
  // unseen.
  for (const Case& c : {
           Case{"a counter wraps at 2^32", {{"en0", 4'294'967'000u, 0}}, {{"en0", 200, 0}}, 1'000, 504},
           Case{"only the busiest interface counts",
                {{"en0", 0, 0}, {"en1", 0, 0}},
                {{"en0", 1'000, 0}, {"en1", 5'000, 0}},
                6'000,
                1'000},
           Case{"sent and received add up", {{"en0", 0, 0}}, {{"en0", 300, 200}}, 1'000, 500},
           Case{"a new interface is left out",
                {{"en0", 0, 0}},
                {{"en0", 100, 0}, {"utun0", 1'000'000, 0}},
                1'000,
                900},
           Case{"the later of two readings counts", {{"en0", 0, 0}}, {{"en0", 0, 0}, {"en0", 400, 0}}, 1'000, 600},
       }) {
    Script s;
    s.show(c.before);
    s.step(0, 0);
    s.show(c.after);
    // Bypasses step(), so the time is spelled out: the script's starting 5 s plus a quarter
    // second.
    s.yielder().look(std::chrono::seconds(5) + std::chrono::milliseconds(250), c.own);
    EXPECT_EQ(s.yielder().state().unseen, c.unseen) << c.name;
  }
}

TEST(Yielder, AheadBy) {
  Script s;
  EXPECT_EQ(s.yielder().ahead_by(10'000'000), 0) << "nothing to compare before the first look";
  s.step(0, 0, 1'000);
  uint64_t at_look = s.total();
  EXPECT_EQ(s.yielder().ahead_by(at_look + 131'072), 0) << "within the slack";
  EXPECT_EQ(s.yielder().ahead_by(at_look + 131'073), 1);
  s.show({{"en0", 50'000, 0}});
  // The counters are read afresh without a look in between: the 50,000 bytes now shown come off,
  // leaving 18,928.
  EXPECT_EQ(s.yielder().ahead_by(at_look + 200'000), 200'000 - 50'000 - 131'072);
  s.yielder().forgive(1e12);
  EXPECT_EQ(s.yielder().state().unseen, 0) << "never below zero";
}

TEST(Interfaces, ReadsUpInterfacesWithoutLoopback) {
  // An empty list passes too, so the test does not depend on the machine having a network.
  for (const Reading& r : Interfaces().read()) {
    EXPECT_NE(r.name, "lo");
    // Lossy decoding leaves a name unchanged only if it was valid UTF-8 already.
    EXPECT_EQ(utf8::lossy(r.name), r.name);
  }
}

}  // namespace
}  // namespace ferrolune::yielding
