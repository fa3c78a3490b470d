// The wait watch: when calls waiting on storage count as storage not
// answering or turning them away, what ends that, and that the log hears of
// each stall once.
#include "core/store/wait_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace ferrolune::store {
namespace {

using namespace std::chrono_literals;

class WaitWatchTest : public ::testing::Test {
 protected:
  platform::FakeClock clock_;
  WaitWatch watch_{clock_};
  std::chrono::nanoseconds now() const { return clock_.monotonic(); }
};

TEST_F(WaitWatchTest, ACallWithNothingMovingStallsAtTheLimit) {
  const auto start = now();
  watch_.begin("http://127.0.0.1:9000");
  clock_.advance(kQuietLimit - 1s);
  EXPECT_EQ(watch_.stalled(), std::nullopt);
  clock_.advance(1s);
  EXPECT_EQ(watch_.stalled(), (Stall{"127.0.0.1:9000", start}));
  // Bytes moving end it; the stall comes back only after a new quiet stretch.
  watch_.received();
  EXPECT_EQ(watch_.stalled(), std::nullopt);
  const auto moved_at = now();
  clock_.advance(kQuietLimit);
  EXPECT_EQ(watch_.stalled(), (Stall{"127.0.0.1:9000", moved_at}));
}

TEST_F(WaitWatchTest, BytesMovingKeepASlowTransferFromStalling) {
  watch_.begin("s3.example.com");
  for (int i = 0; i < 10; ++i) {
    clock_.advance(kQuietLimit - 1s);
    watch_.sent();
    EXPECT_EQ(watch_.stalled(), std::nullopt) << i;
  }
}

// A call that got nothing, then a short wait before the next attempt: still
// one stretch of waiting on storage, from the first call.
TEST_F(WaitWatchTest, TheWaitBetweenAttemptsIsStillAWait) {
  const auto start = now();
  watch_.begin("http://h:1");
  clock_.advance(60s);
  watch_.end(CallEnd::kUnanswered);
  clock_.advance(8s);
  EXPECT_EQ(watch_.stalled(), (Stall{"h:1", start}));
  watch_.begin("http://h:1");
  clock_.advance(1s);
  EXPECT_EQ(watch_.stalled(), (Stall{"h:1", start}));
  watch_.end(CallEnd::kUnanswered);
  // A pass that gave up waits on nothing: the stall goes with the gap.
  clock_.advance(kQuietLimit);
  EXPECT_EQ(watch_.stalled(), std::nullopt);
  // The next call starts a stretch of its own.
  const auto later = now();
  watch_.begin("http://other:2");
  EXPECT_EQ(watch_.stalled(), std::nullopt);
  clock_.advance(kQuietLimit);
  EXPECT_EQ(watch_.stalled(), (Stall{"other:2", later}));
}

// Work of this computer's own between calls answered in time is no wait.
TEST_F(WaitWatchTest, IdleTimeAfterAnAnswerIsNoStall) {
  watch_.begin("http://h:1");
  clock_.advance(1s);
  watch_.received();
  watch_.end(CallEnd::kAnswered);
  clock_.advance(kQuietLimit - 1s);
  EXPECT_EQ(watch_.stalled(), std::nullopt);
  watch_.begin("http://h:1");
  clock_.advance(2s);
  EXPECT_EQ(watch_.stalled(), std::nullopt);
  clock_.advance(kQuietLimit);
  EXPECT_NE(watch_.stalled(), std::nullopt);
}

// A call whose work stopped has no attempt after it: nothing waits on
// storage any more, whether or not it answers yet.
TEST_F(WaitWatchTest, AStoppedCallLeavesNoWaitBehind) {
  watch_.begin("http://h:1");
  clock_.advance(kQuietLimit);
  watch_.look();
  ASSERT_NE(watch_.stalled(), std::nullopt);
  watch_.end(CallEnd::kGivenUp);
  EXPECT_EQ(watch_.stalled(), std::nullopt);
  // Another job's call still out keeps its wait.
  watch_.begin("http://h:1");
  watch_.begin("http://h:1");
  watch_.end(CallEnd::kGivenUp);
  EXPECT_NE(watch_.stalled(), std::nullopt);
}

// Storage turning calls away keeps no one waiting, but is known at once:
// from the first call turned away, through the waits between attempts,
// until an answer comes or nothing more is tried.
TEST_F(WaitWatchTest, CallsTurnedAwayAreKnownFromTheFirst) {
  const auto first = now();
  watch_.begin("http://127.0.0.1:9000");
  EXPECT_EQ(watch_.turned_away(), std::nullopt);
  watch_.end(CallEnd::kTurnedAway);
  const Stall turned{"127.0.0.1:9000", first};
  EXPECT_EQ(watch_.turned_away(), turned);
  EXPECT_EQ(watch_.stalled(), std::nullopt);
  for (int attempt = 0; attempt < 5; ++attempt) {
    clock_.advance(8s);
    watch_.begin("http://127.0.0.1:9000");
    EXPECT_EQ(watch_.turned_away(), turned) << attempt;
    watch_.end(CallEnd::kTurnedAway);
  }
  EXPECT_EQ(watch_.stalled(), std::nullopt);
  // The work gave up: past the longest wait between attempts, no call
  // comes, and a later one starts afresh.
  clock_.advance(kQuietLimit);
  EXPECT_EQ(watch_.turned_away(), std::nullopt);
  const auto later = now();
  watch_.begin("http://127.0.0.1:9000");
  EXPECT_EQ(watch_.turned_away(), std::nullopt);
  watch_.end(CallEnd::kTurnedAway);
  EXPECT_EQ(watch_.turned_away(), (Stall{"127.0.0.1:9000", later}));
  // Storage answers: the next call's first bytes end it.
  watch_.begin("http://127.0.0.1:9000");
  watch_.received();
  EXPECT_EQ(watch_.turned_away(), std::nullopt);
  watch_.end(CallEnd::kAnswered);
  // So does a stop of the work that tried.
  watch_.begin("http://127.0.0.1:9000");
  watch_.end(CallEnd::kTurnedAway);
  watch_.begin("http://127.0.0.1:9000");
  watch_.end(CallEnd::kGivenUp);
  EXPECT_EQ(watch_.turned_away(), std::nullopt);
}

TEST_F(WaitWatchTest, TheHandlerHearsOfEachChangeOnce) {
  std::vector<std::optional<Stall>> heard;
  watch_.on_stall([&](const std::optional<Stall>& s) { heard.push_back(s); });
  const auto start = now();
  watch_.begin("http://h:1");
  watch_.begin("http://h:1");
  watch_.look();
  clock_.advance(kQuietLimit);
  for (int i = 0; i < 3; ++i) watch_.look();
  watch_.received();
  watch_.received();
  watch_.look();
  EXPECT_EQ(heard, (std::vector<std::optional<Stall>>{Stall{"h:1", start}, std::nullopt}));
}

// Once told, only bytes from storage end a stall: a request going out
// again is no answer, and a call made after the work that waited gave up
// shows it again at once.
TEST_F(WaitWatchTest, AToldStallLastsUntilBytesComeBack) {
  std::vector<std::optional<Stall>> heard;
  watch_.on_stall([&](const std::optional<Stall>& s) { heard.push_back(s); });
  const Stall stall{"h:1", now()};
  watch_.begin("http://h:1");
  clock_.advance(kQuietLimit);
  watch_.look();
  watch_.sent();
  watch_.look();
  EXPECT_EQ(watch_.stalled(), stall);
  watch_.end(CallEnd::kUnanswered);
  clock_.advance(kQuietLimit);
  EXPECT_EQ(watch_.stalled(), std::nullopt);
  watch_.begin("http://h:1");
  EXPECT_EQ(watch_.stalled(), stall);
  watch_.received();
  EXPECT_EQ(watch_.stalled(), std::nullopt);
  EXPECT_EQ(heard, (std::vector<std::optional<Stall>>{stall, std::nullopt}));
}

// The front end hears of every store's stall through the process's handler;
// a watch with a handler of its own (the agent's log) keeps to that one.
TEST_F(WaitWatchTest, AWatchWithoutAHandlerTellsTheProcesss) {
  std::vector<std::optional<Stall>> process, own;
  tell_stalls_to([&](const std::optional<Stall>& s) { process.push_back(s); });
  WaitWatch other(clock_);
  other.on_stall([&](const std::optional<Stall>& s) { own.push_back(s); });
  const Stall stall{"h:1", now()};
  for (WaitWatch* w : {&watch_, &other}) w->begin("http://h:1");
  clock_.advance(kQuietLimit);
  for (WaitWatch* w : {&watch_, &other}) w->look();
  for (WaitWatch* w : {&watch_, &other}) w->received();
  tell_stalls_to(nullptr);
  const std::vector<std::optional<Stall>> once{stall, std::nullopt};
  EXPECT_EQ(process, once);
  EXPECT_EQ(own, once);
}

}  // namespace
}  // namespace ferrolune::store
