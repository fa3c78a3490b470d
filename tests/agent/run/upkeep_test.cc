// The agent's own upkeep on a fake clock: the rules of when each task is
// due as a table, then the runner over a fresh backup with its prune, its
// check and the free space stood in for, moved through the weeks: what runs
// when, what the notes, the status, the log and the activity record keep,
// and when a failure is tried again; and why each prune ran, as the
// activity record tells it.
#include "agent/run/upkeep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/shared/agent_notes.h"
#include "agent/state/hold.h"
#include "agent/state/prune_reason.h"
#include "agent/state/upkeep_failure.h"
#include "agent/state/upkeep_schedule.h"
#include "base/error_kinds.h"
#include "tests/agent/state/agent_fixture.h"

namespace ferrolune::daemon {
namespace {

// Checks the timing rules as plain functions first, then lets upkeep() run round after round over
// one agent state. The time notes a round leaves behind are the timetable for the next: a task is
// due once strictly more than its interval has passed since its note, so the tests step the clock
// to the interval plus one second. A prune that must come back sooner is noted as if it had run
// further in the past, with a mark beside the note that says why. Clock, notes and counters carry
// over within a test, so the order of its rounds matters.
constexpr uint64_t kDay = 86'400;
constexpr uint64_t kWeek = 604'800;

// The boundary is strict: at 10 weeks with a note of 9 weeks exactly one week has passed and
// nothing is due, one second more and it is. A note ahead of the clock counts as due, since
// otherwise a clock set back would keep the task waiting until time caught up with the note.
TEST(UpkeepRules, WhenEachTaskIsDue) {
  struct Case {
    uint64_t now, last, every;
    bool due;
  };
  const Case cases[] = {
      {kWeek + 1, 0, kWeek, true},       // never done
      {1000, 0, kWeek, false},           // a clock this early has had no week yet
      {10 * kWeek, 9 * kWeek, kWeek, false},
      {10 * kWeek + 1, 9 * kWeek, kWeek, true},
      {5 * kWeek, 6 * kWeek, kWeek, true},  // the clock went back
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upkeep_due(c.now, c.last, c.every), c.due) << c.now << " " << c.last;
  }
}

// The functions give the last-prune note to write so that the ordinary weekly rule brings the
// prune back early. The times are unsigned, so a subtraction below zero would wrap to a huge
// number; the result has to stop at 0.
TEST(UpkeepRules, SetBackNotesStopAtZero) {
  const uint64_t now = 10 * kWeek;
  EXPECT_EQ(pruned_note(now, false), now);
  // With more to move to cold storage the note goes back six days (518'400 s = a week less a day).
  // The week since that note is then over one day from now.
  EXPECT_EQ(pruned_note(now, true), now - 518'400);
  // After a failure the note is a week before the moment of the next try: an hour from now for
  // most failures, a day when the second argument is true. For an hour that is now - 601'200,
  // which makes the prune due again once more than 3'600 s have passed.
  EXPECT_EQ(prune_failed_note(now, false), now + 3'600 - kWeek);
  EXPECT_EQ(prune_failed_note(now, true), now + kDay - kWeek);
  // Early clocks: 0, never a time far ahead.
  for (uint64_t early : {uint64_t{0}, uint64_t{1000}, kWeek - kDay}) {
    EXPECT_EQ(pruned_note(early, true), 0u) << early;
    EXPECT_EQ(prune_failed_note(early, false), 0u) << early;
    EXPECT_EQ(prune_failed_note(early, true), 0u) << early;
  }
}

// A week gone by, lost data or a last check that didn't end well are each enough to run the check,
// but verify-after overrules them. It is inclusive, unlike the weekly rule: a verify-after equal
// to now no longer holds the check back.
TEST(UpkeepRules, WhenTheCheckRuns) {
  const uint64_t now = 10 * kWeek;
  struct Case {
    const char* what;
    uint64_t last_verified, verify_after;
    bool data_gone, last_not_ok, runs;
  };
  const Case cases[] = {
      {"a week on", now - kWeek - 1, 0, false, false, true},
      {"within the week", now - kDay, 0, false, false, false},
      {"data gone", now - kDay, 0, true, false, true},
      {"the last did not end well", now - kDay, 0, false, true, true},
      {"but not before verify-after", now - kWeek - 1, now + 1, false, true, false},
      {"verify-after reached", now - kWeek - 1, now, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_due(now, c.last_verified, c.verify_after, c.data_gone, c.last_not_ok), c.runs)
        << c.what;
  }
}

// A mark is a reason and the last-prune value it was written with, and counts only while that
// value is still the one noted. So "cold 7" explains a last-prune of 7, while "retry 7" beside a 0
// is stale. Without a mark that fits, a missing note means the first prune, 0 means an early one
// and another value the weekly one; unreadable marks fall back the same way instead of failing.
TEST(PruneReason, WhyAPruneRunsWhenItDoes) {
  struct Case {
    const char* what;
    std::optional<uint64_t> last_prune;
    std::string mark;
    PruneWhy why;
  };
  const Case cases[] = {
      {"no last-prune yet", std::nullopt, "", PruneWhy::First},
      {"no last-prune, whatever the mark says", std::nullopt, "left-out 0", PruneWhy::First},
      {"a week on", 9 * kWeek, "", PruneWhy::Weekly},
      {"after what's left out changed", 0, "left-out 0", PruneWhy::LeftOut},
      {"once the clock was accepted", 0, "clock 0", PruneWhy::Clock},
      {"after one that failed", 9 * kWeek, "retry " + std::to_string(9 * kWeek), PruneWhy::Retry},
      {"to move more to cold storage", 7, "cold 7", PruneWhy::Cold},
      // A last-prune written since the mark, by a prune or an older version.
      {"a mark of another last-prune", 9 * kWeek, "left-out 0", PruneWhy::Weekly},
      {"0 with no mark beside it", 0, "", PruneWhy::Early},
      {"0 with a stale mark", 0, "retry 7", PruneWhy::Early},
      {"a mark that doesn't read", 0, "left-out", PruneWhy::Early},
      {"a mark of a reason not known here", 0, "moon 0", PruneWhy::Early},
      {"a value that doesn't read", 0, "left-out 0x", PruneWhy::Early},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prune_why(c.last_prune, c.mark), c.why) << c.what;
  }
  // Each reason the mark keeps reads back as itself.
  for (PruneWhy why : {PruneWhy::LeftOut, PruneWhy::Clock, PruneWhy::Retry, PruneWhy::Cold}) {
    // The value is not 0, so a mark that failed to read back would come out as Weekly and be
    // noticed.
    EXPECT_EQ(prune_why(kWeek + 5, why_mark(why, kWeek + 5)), why) << why_mark(why, kWeek + 5);
  }
  // Weekly needs no mark, because it is what a non-zero last-prune without one already means.
  EXPECT_EQ(why_mark(PruneWhy::Weekly, kWeek), "");
}

// The count decides between "snapshot" and "snapshots", so one case removes exactly 1. The wording
// is compared whole, as it is what the activity record shows.
TEST(PruneReason, TheActivityRecordSaysHowManyWentAndWhy) {
  const std::string rest = " the retention rules no longer keep.";
  struct Case {
    PruneWhy why;
    uint64_t removed;
    std::string said;
  };
  const Case cases[] = {
      {PruneWhy::First, 1,
       "Pruned for the first time since this computer was set up: let go of 1 snapshot" + rest},
      {PruneWhy::Weekly, 3, "Pruned a week after the last prune: let go of 3 snapshots" + rest},
      {PruneWhy::Early, 2, "Pruned early, as a change asked for: let go of 2 snapshots" + rest},
      {PruneWhy::LeftOut, 2,
       "Pruned right after what's left out changed: let go of 2 snapshots" + rest},
      {PruneWhy::Clock, 2,
       "Pruned once this computer's date and time were accepted: let go of 2 snapshots" + rest},
      {PruneWhy::Retry, 2, "Pruned again, after a prune that failed: let go of 2 snapshots" + rest},
      {PruneWhy::Cold, 2,
       "Pruned a day after the last prune, to move more to cold storage: let go of 2 snapshots" +
           rest},
      {PruneWhy::Asked, 2, "Pruned as asked: let go of 2 snapshots" + rest},
  };
  for (const Case& c : cases) EXPECT_EQ(pruned_text(c.why, c.removed), c.said);
}

// Runs upkeep() with its outside work replaced by lambdas that read this fixture's members at each
// call. A test can therefore change the free space, a failure or a result between two rounds
// without setting the seams again.
class UpkeepRunner : public testing::AgentFixture {
 protected:
  UpkeepRunner() {
    settings.store = config::LocalStore{dir / "store", false};
    seams.free_bytes = [this](repo::Repo&) { return free; };
    seams.prune = [this](repo::Repo&, const config::Config&,
                         control::Control&) -> Result<retention::PruneReport> {
      // Counted before the failure is returned, so `prunes` is the number of tries, not of
      // successes. The check's `samples` work the same way.
      ++prunes;
      if (prune_fails) return fail(*prune_fails);
      return retention::PruneReport{.snapshots_removed = removed, .more_for_cold = more_for_cold};
    };
    seams.check = [this](repo::Repo&, control::Control&,
                         double sample) -> Result<check::CheckReport> {
      samples.push_back(sample);
      if (check_fails) return fail(*check_fails);
      return check::CheckReport{};
    };
  }
  void run() { upkeep(*state, settings, seams); }
  // A note that was never written reads as 0 here, which the tests use to tell that a task left no
  // trace.
  uint64_t note(std::string_view name) const { return read_time_note(state->state_folder(), name); }

  config::Config settings;
  UpkeepSeams seams;
  // Exactly the room a prune needs, so one byte less is enough to stop it.
  uint64_t free = kPruneRoom;
  bool more_for_cold = false;
  uint64_t removed = 0;
  std::optional<Error> prune_fails, check_fails;
  int prunes = 0;
  std::vector<double> samples;
};

TEST_F(UpkeepRunner, FirstRoundWritesTheNotesAndTheWeekBringsTheNext) {
  const uint64_t start = clock.unix_seconds();
  run();
  EXPECT_EQ(note(note::kLastUsage), start);
  EXPECT_EQ(note(note::kLastPrune), start);
  EXPECT_EQ(note(note::kLastVerified), start);
  EXPECT_EQ(prunes, 1);
  EXPECT_EQ(samples, std::vector<double>{kScheduledSample});
  EXPECT_NE(log().find(" prune removed 0 snapshots and 0 packs, rewrote 0, freed 0 bytes, moved 0 "
                       "bytes in 0 packs to cold storage\n"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find(" check 0 packs read, 0 pieces verified\n"), std::string::npos) << log();
  EXPECT_FALSE(state->job.copy());

  // A day on: the usage report only.
  clock.advance(std::chrono::seconds(kDay + 1));
  run();
  EXPECT_EQ(note(note::kLastUsage), start + kDay + 1);
  EXPECT_EQ(prunes, 1);
  EXPECT_EQ(samples.size(), 1u);

  // A week on: the prune and a 2 % check, on their own.
  clock.advance(std::chrono::seconds(kWeek - kDay));
  run();
  EXPECT_EQ(prunes, 2);
  EXPECT_EQ(samples, (std::vector<double>{kScheduledSample, kScheduledSample}));
  EXPECT_EQ(note(note::kLastPrune), start + kWeek + 1);
}

// A prune skipped for want of room leaves its note unwritten, so it stays due and the second round
// runs it without the clock moving. That same round has to clear the low-space flags again, on the
// repository and on its index.
TEST_F(UpkeepRunner, PruneOnlyWithRoom) {
  free = kPruneRoom - 1;
  run();
  EXPECT_EQ(prunes, 0);
  EXPECT_EQ(note(note::kLastPrune), 0u);
  EXPECT_TRUE(repo->low_space());
  EXPECT_TRUE(repo->index()->low_space());
  free = kPruneRoom;
  run();
  EXPECT_EQ(prunes, 1);
  EXPECT_FALSE(repo->low_space());
  EXPECT_FALSE(repo->index()->low_space());
}

// The kind of error, not its text, picks the wait and whether upkeep counts as stuck. The cases
// share one state, so prunes and activity entries are compared with counts taken at the start of
// each case.
TEST_F(UpkeepRunner, FailedPruneIsTriedAgainOnItsTimetable) {
  struct Case {
    const char* what;
    Error failure;
    uint64_t again;  // seconds until the next try
    bool stuck;
  };
  const Case cases[] = {
      {"any failure", Error::text("the drive went away"), 3'600, false},
      {"the daily limit", Error::of(store::TooMuchToday{"no more today"}), kDay, false},
      {"storage shut out", Error::of(store::Refused{402, "pay"}), 3'600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prune_fails = c.failure;
    const int before = prunes;
    const size_t entries = activity::recent(state->state_folder(), repo->keys(), 0, 100).size();
    // Long enough to make the prune due whatever the case before left in the note.
    clock.advance(std::chrono::seconds(2 * kWeek));
    const uint64_t failed_at = clock.unix_seconds();
    run();
    EXPECT_EQ(prunes, before + 1);
    EXPECT_EQ(note(note::kLastPrune), failed_at + c.again - kWeek);
    StatusGroup status = state->status.copy();
    EXPECT_EQ(status.upkeep_error, c.failure.full());
    EXPECT_EQ(status.upkeep_stuck, c.stuck);
    EXPECT_NE(log().find(" prune " + c.failure.full() + "\n"), std::string::npos) << log();
    auto now = activity::recent(state->state_folder(), repo->keys(), 0, 100);
    ASSERT_EQ(now.size(), entries + 1);
    EXPECT_EQ(now.front().note, "prune: " + c.failure.full());

    // One second short of the wait, the set-back note is a week less a second old, so nothing
    // runs. The two seconds added below make it a week and a second, past the strict limit.
    clock.advance(std::chrono::seconds(c.again - 1));
    run();
    EXPECT_EQ(prunes, before + 1) << "too soon";
    prune_fails.reset();
    clock.advance(std::chrono::seconds(2));
    run();
    EXPECT_EQ(prunes, before + 2);
    EXPECT_EQ(state->status.copy().upkeep_error, std::nullopt);
  }
}

// The first prune's note is set back six days, so after one day it is exactly a week old and not
// yet due; the next second brings the prune.
TEST_F(UpkeepRunner, MoreForColdBringsThePruneBackADayLater) {
  more_for_cold = true;
  run();
  clock.advance(std::chrono::seconds(kDay));
  run();
  EXPECT_EQ(prunes, 1);
  clock.advance(std::chrono::seconds(1));
  run();
  EXPECT_EQ(prunes, 2);
}

// Every prune that let snapshots go is in the activity record, with how
// many and why it ran then; one that let none go isn't.
TEST_F(UpkeepRunner, APruneThatLetSnapshotsGoIsRecordedWithWhyItRan) {
  const std::filesystem::path folder = state->state_folder();
  // An empty record gives an empty entry, so a missing one shows up as a failed comparison instead
  // of a call to front() on an empty vector.
  const auto newest = [&] {
    std::vector<activity::Entry> entries = activity::recent(folder, repo->keys(), 0, 100);
    return entries.empty() ? activity::Entry{} : entries.front();
  };
  const auto later = [&](uint64_t seconds) { clock.advance(std::chrono::seconds(seconds)); };
  const std::string rest = " the retention rules no longer keep.";
  removed = 2;
  run();
  EXPECT_EQ(newest().kind, "upkeep");
  EXPECT_EQ(newest().note,
            "Pruned for the first time since this computer was set up: let go of 2 snapshots" +
                rest);

  removed = 0;
  later(kWeek + 1);
  const size_t entries = activity::recent(folder, repo->keys(), 0, 100).size();
  run();
  EXPECT_EQ(prunes, 2);
  EXPECT_EQ(activity::recent(folder, repo->keys(), 0, 100).size(), entries) << "none went";

  removed = 1;
  later(kWeek + 1);
  run();
  EXPECT_EQ(newest().note, "Pruned a week after the last prune: let go of 1 snapshot" + rest);

  prune_fails = Error::text("the drive went away");
  later(kWeek + 1);
  run();
  prune_fails.reset();
  // A second past the hour that a failed prune waits. The failed try left a mark for its set-back
  // note, and that mark is what makes this prune say it is a retry rather than a weekly one.
  later(3'601);
  run();
  EXPECT_EQ(newest().note, "Pruned again, after a prune that failed: let go of 1 snapshot" + rest);

  more_for_cold = true;
  later(kWeek + 1);
  run();
  // Reset before the next round, or that prune too would ask for another a day later and the last
  // expectation below would find Cold instead of Weekly.
  more_for_cold = false;
  later(kDay + 1);
  run();
  EXPECT_EQ(newest().note,
            "Pruned a day after the last prune, to move more to cold storage: let go of 1 "
            "snapshot" +
                rest);

  // What a pass writes once what's left out changed: the prune comes at once.
  note_next_prune(folder, 0, PruneWhy::LeftOut);
  // The clock isn't moved before this round: the last-prune of 0 alone makes the prune due, and
  // the mark written with it supplies the reason.
  const int before = prunes;
  run();
  EXPECT_EQ(prunes, before + 1);
  EXPECT_EQ(newest().note,
            "Pruned right after what's left out changed: let go of 1 snapshot" + rest);
  EXPECT_EQ(read_prune_why(folder), PruneWhy::Weekly) << "the reason is spent";
}

// The retry time is kept in its own note, verify-after, rather than by setting back last-verified.
// One second before it nothing runs, and at that very second the check does.
TEST_F(UpkeepRunner, FailedCheckWaitsAnHourAndIsKept) {
  check_fails = Error::text("a pack didn't answer");
  run();
  EXPECT_EQ(samples.size(), 1u);
  const uint64_t failed_at = clock.unix_seconds();
  EXPECT_EQ(note(note::kVerifyAfter), failed_at + kCheckRetryAfter);
  std::optional<records::LastCheck> last = state->status.copy().last_check;
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->finished);
  EXPECT_EQ(last->problem, "a pack didn't answer");
  EXPECT_NE(log().find(" check a pack didn't answer\n"), std::string::npos) << log();

  // The last check did not end well, but verify-after comes first.
  check_fails.reset();
  clock.advance(std::chrono::seconds(kCheckRetryAfter - 1));
  run();
  EXPECT_EQ(samples.size(), 1u);
  clock.advance(std::chrono::seconds(1));
  run();
  EXPECT_EQ(samples.size(), 2u);
  EXPECT_TRUE(state->status.copy().last_check->ok);
}

// A pause stops the whole round, the usage report included. Another job running stops only what
// needs the job slot: the usage note is written while prune and check wait.
TEST_F(UpkeepRunner, NothingWhileHeldOrWhileAnotherJobRuns) {
  set_pause(*state, kNoEnd);
  run();
  EXPECT_EQ(prunes, 0);
  EXPECT_TRUE(samples.empty());
  EXPECT_EQ(note(note::kLastUsage), 0u);
  set_pause(*state, std::nullopt);

  ASSERT_TRUE(claim_job(*state, kVerifying));
  run();
  EXPECT_EQ(prunes, 0);
  EXPECT_TRUE(samples.empty());
  EXPECT_EQ(note(note::kLastPrune), 0u);
  EXPECT_EQ(note(note::kLastUsage), clock.unix_seconds());
  release_job(*state);

  // Stopped or busy: dropped, nothing written.
  for (Error dropped : {Error::of(control::Stopped{}), Error::of(control::Busy{})}) {
    // The prune is still due because none has succeeded yet, so both kinds of error reach the
    // runner without moving the clock. Neither may set the note back or show as an upkeep error,
    // since being interrupted is not a failure.
    prune_fails = dropped;
    run();
    EXPECT_EQ(note(note::kLastPrune), 0u);
    EXPECT_EQ(state->status.copy().upkeep_error, std::nullopt);
  }
}

TEST_F(UpkeepRunner, TheRealPruneAndCheckRunOnTheBackup) {
  run();  // the runner's own prune and check, over the fixture's empty backup
  UpkeepSeams real;
  // Only the free space stays stood in for, so the outcome doesn't depend on how full the test
  // machine's disk is.
  real.free_bytes = seams.free_bytes;
  clock.advance(std::chrono::seconds(kWeek + 1));
  upkeep(*state, settings, real);
  // The note equals the present time only if the real prune succeeded with nothing left for cold
  // storage; otherwise it would lie in the past.
  EXPECT_EQ(note(note::kLastPrune), clock.unix_seconds());
  EXPECT_EQ(note(note::kLastVerified), clock.unix_seconds());
  EXPECT_EQ(state->status.copy().upkeep_error, std::nullopt);
}

}  // namespace
}  // namespace ferrolune::daemon
