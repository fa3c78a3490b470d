// When the worker runs its passes: the credit over passes back to back and
// after quiet times, the full-walk rule at its seven-day edge and with a
// clock set back, the waits after each kind of turn, the wait for a
// pending rescan, and the looks while folders are unwatched.
#include "agent/state/pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_kinds.h"

namespace ferrolune::daemon {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds kStart = 1'000s;

// However many passes come back to back (pokes cut the waits short), the
// wait never grows past one refill: one pass every five minutes at most.
TEST(PassCredit, SevenPassesBackToBackThenAWaitOfOneRefillNeverMore) {
  PassCredit credit{.credit = kFullCredit, .at = kStart};
  const double want_credit[] = {5, 4, 3, 2, 1, 0, -1, -1, -1, -1};
  const nanoseconds want_wait[] = {0s, 0s, 0s, 0s, 0s, 0s, 300s, 300s, 300s, 300s};
  for (size_t i = 0; i < std::size(want_credit); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(spend_credit(credit, kStart), want_wait[i]);
    EXPECT_DOUBLE_EQ(credit.credit, want_credit[i]);
  }
}

TEST(PassCredit, TimeEarnsCreditBackUpToSixNeverMore) {
  struct Case {
    std::string name;
    double credit;
    nanoseconds elapsed;
    double want_credit;
    nanoseconds want_wait;
  };
  const Case cases[] = {
      // Passes of a few seconds each earn a little back: the seventh waits
      // 300 s less what its own time earned.
      {"after a pass of 30 s", 0, 30s, -0.9, 270s},
      {"one refill", -1, 300s, -1, 300s},
      {"a day of quiet", -1, 86'400s, 5, 0s},
      {"full already", 6, 3'000s, 5, 0s},
      // The monotonic clock never should, but a clock reading earlier than
      // the last update earns nothing and takes nothing.
      {"clock went back", 1, -50s, 0, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassCredit credit{.credit = c.credit, .at = kStart};
    nanoseconds wait = spend_credit(credit, kStart + c.elapsed);
    EXPECT_NEAR(credit.credit, c.want_credit, 1e-9);
    EXPECT_NEAR(std::chrono::duration<double>(wait).count(),
                std::chrono::duration<double>(c.want_wait).count(), 1e-6);
    EXPECT_EQ(credit.at, kStart + c.elapsed);
  }
}

// Passes that storage kept from saving, and failed ones, are paced by their
// retry wait: they leave the credit for the passes once storage is back.
TEST(PassCredit, OnlyAPassThatSavedSpendsCredit) {
  const std::pair<TurnEnd, bool> cases[] = {
      {TurnEnd::Saved, true},    {TurnEnd::NothingNew, false}, {TurnEnd::Failed, false},
      {TurnEnd::ShutOut, false}, {TurnEnd::DiskFull, false},
  };
  for (const auto& [end, want] : cases) {
    SCOPED_TRACE(static_cast<int>(end));
    EXPECT_EQ(spends_credit(end), want);
  }
}

// A walk the worker started by itself (no change told, no one asking) that
// found nothing new is as if nothing new had come: the looks that stand in
// for unwatched folders never use up the credit changes call for.
TEST(PassCredit, AWalkOfTheWorkersOwnThatFoundNothingNewSpendsNone) {
  struct Case {
    std::string name;
    TurnEnd end;
    bool own_walk;
    bool kept;
    TurnEnd want;
  };
  const Case cases[] = {
      {"a look that found nothing", TurnEnd::Saved, true, true, TurnEnd::NothingNew},
      {"a look that found an edit", TurnEnd::Saved, true, false, TurnEnd::Saved},
      {"changes that came to nothing", TurnEnd::Saved, false, true, TurnEnd::Saved},
      {"a look that failed", TurnEnd::Failed, true, true, TurnEnd::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TurnEnd end = own_walk_end(c.end, c.own_walk, c.kept);
    EXPECT_EQ(end, c.want);
    EXPECT_EQ(spends_credit(end), c.want == TurnEnd::Saved);
    EXPECT_EQ(turn_wait(end), turn_wait(c.end));
  }
}

TEST(FullWalk, SevenDaysExactlyDoNotForceOneAndAClockSetBackDoes) {
  constexpr uint64_t kNow = 1'700'000'000;
  struct Case {
    std::string name;
    uint64_t last_full_walk;
    bool want;
  };
  const Case cases[] = {
      {"never (the note every start writes)", 0, true},
      {"7 days and 1 s ago", kNow - kFullWalkEvery - 1, true},
      {"7 days ago exactly", kNow - kFullWalkEvery, false},
      {"an hour ago", kNow - 3600, false},
      {"just now", kNow, false},
      {"1 s in the future", kNow + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk_due_by_time(kNow, c.last_full_walk), c.want);
    WalkInputs in{.now = kNow, .last_full_walk = c.last_full_walk, .watcher = true};
    EXPECT_EQ(full_walk_due(in), c.want);
  }
}

TEST(FullWalk, EachOtherReasonAloneForcesOne) {
  const WalkInputs quiet{.now = 1'700'000'000, .last_full_walk = 1'700'000'000 - 60,
                         .watcher = true};
  EXPECT_FALSE(full_walk_due(quiet));
  struct Case {
    std::string name;
    void (*apply)(WalkInputs&);
  };
  const Case cases[] = {
      {"rules changed", [](WalkInputs& in) { in.rules_changed = true; }},
      {"no watcher", [](WalkInputs& in) { in.watcher = false; }},
      {"asked for", [](WalkInputs& in) { in.asked_full = true; }},
      {"owed", [](WalkInputs& in) { in.walk_owed = true; }},
      {"rescan due", [](WalkInputs& in) { in.rescan_due = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalkInputs in = quiet;
    c.apply(in);
    EXPECT_TRUE(full_walk_due(in));
  }
}

TEST(TurnWait, AFailedPassIsRetriedSoonerOnAFullDiskLaterWhenStorageShutsThisComputerOut) {
  auto refused = [](uint16_t status) {
    return Error::text("saving the snapshot")
        .caused_by(Error::of(store::Refused{status, "refused"}));
  };
  struct Case {
    std::string name;
    Error failure;
    TurnEnd want;
    nanoseconds wait;
  };
  const Case cases[] = {
      {"payment needed", refused(402), TurnEnd::ShutOut, 3600s},
      {"out of space", refused(507), TurnEnd::ShutOut, 3600s},
      {"forbidden", refused(403), TurnEnd::Failed, 300s},
      {"out of reach", Error::of(store::Unwell{"no route"}), TurnEnd::Failed, 300s},
      {"read-only folder", Error::os(EROFS, "open"), TurnEnd::Failed, 300s},
      {"full disk", Error::text("writing a pack").caused_by(Error::os(ENOSPC, "write")),
       TurnEnd::DiskFull, 60s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failed_end(c.failure), c.want);
    EXPECT_EQ(turn_wait(failed_end(c.failure)), c.wait);
  }
  EXPECT_EQ(turn_wait(TurnEnd::Saved), 3600s);
  EXPECT_EQ(turn_wait(TurnEnd::NothingNew), 3600s);
}

TEST(TurnWait, APendingRescanShortensTheWaitButNotBelowASecond) {
  struct Case {
    std::string name;
    std::optional<nanoseconds> rescan_in;
    nanoseconds want;
  };
  const Case cases[] = {
      {"none pending", std::nullopt, 3600s},
      {"due in 0.2 s", 200ms, 1s},
      {"due already", -5s, 1s},
      {"due in 10 min", 600s, 600s},
      {"due in 2 h", 7200s, 3600s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<nanoseconds> at;
    if (c.rescan_in) at = kStart + *c.rescan_in;
    EXPECT_EQ(wait_for_work_time(3600s, at, kStart), c.want);
  }
}

// Past the watch limit, and with no watcher at all, every pass walks
// everything and the worker looks by itself three minutes after its last
// walk; a rescan the watcher asked for waits for its gap; whichever comes
// first ends the wait, never sooner than a second from now.
TEST(OwnWalks, UnwatchedFoldersMakeEveryPassAWalkAndBringALookThreeMinutesOn) {
  struct Case {
    std::string name;
    OwnWalks walks;
    bool due;
    nanoseconds wait;
  };
  const Case cases[] = {
      {"every folder watched, nothing lost", {.walked_at = kStart - 500s}, false, 3600s},
      {"unwatched, walked just now", {.unwatched = true, .walked_at = kStart}, true, 180s},
      {"unwatched, walked 100 s ago", {.unwatched = true, .walked_at = kStart - 100s}, true, 80s},
      {"unwatched, the look overdue", {.unwatched = true, .walked_at = kStart - 500s}, true, 1s},
      {"a rescan within its gap",
       {.rescan_pending = true, .rescan_not_before = kStart + 600s},
       false,
       600s},
      {"a rescan past its gap",
       {.rescan_pending = true, .rescan_not_before = kStart - 1s},
       true,
       1s},
      {"both, the look first",
       {.rescan_pending = true,
        .rescan_not_before = kStart + 3000s,
        .unwatched = true,
        .walked_at = kStart},
       true,
       180s},
      {"both, the rescan first",
       {.rescan_pending = true,
        .rescan_not_before = kStart + 30s,
        .unwatched = true,
        .walked_at = kStart},
       true,
       30s},
      // Nothing is watched: the same as every folder unwatched.
      {"no watcher, walked just now", {.walked_at = kStart, .watcher = false}, true, 180s},
      {"no watcher, walked 100 s ago", {.walked_at = kStart - 100s, .watcher = false}, true, 80s},
      {"no watcher, the look overdue", {.walked_at = kStart - 500s, .watcher = false}, true, 1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rescan_due(c.walks, kStart), c.due);
    EXPECT_EQ(wait_for_work_time(3600s, own_walk_at(c.walks), kStart), c.wait);
  }
}

}  // namespace
}  // namespace ferrolune::daemon
