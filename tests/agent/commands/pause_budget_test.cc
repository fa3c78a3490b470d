// The budget of pauses asked for from outside the app: an hour in any day,
// counted over the pauses that really held backups, as a table; and the
// whole request on a running agent's state, where a second pause ends the
// first at once and the note keeps both, and a spent budget is refused.
#include "agent/commands/pause_budget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "agent/state/hold.h"
#include "tests/agent/state/agent_fixture.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t t0 = 1'700'000'000;

TEST(OutsidePauseBudget, GrantsWithinAnHourADay) {
  struct Case {
    const char* what;
    PausePairs pairs;
    uint64_t now;
    uint64_t minutes;
    std::optional<uint64_t> granted;
  };
  const Case cases[] = {
      {"nothing spent", {}, t0, 60, 60},
      {"a shorter pause asked", {}, t0, 5, 5},
      {"ten minutes into the first", {{t0, t0 + 3600}}, t0 + 600, 60, 50},
      {"3000 s used", {{t0, t0 + 3000}}, t0 + 4000, 30, 10},
      {"the hour just spent", {{t0, t0 + 3600}}, t0 + 3600, 60, std::nullopt},
      {"59 s still in the window", {{t0, t0 + 3600}}, t0 + 86'459, 60, std::nullopt},
      {"a minute back", {{t0, t0 + 3600}}, t0 + 86'460, 60, 1},
      {"a day later", {{t0, t0 + 3600}}, t0 + 86'400 + 3600, 60, 60},
      {"two short pauses", {{t0, t0 + 600}, {t0 + 1000, t0 + 2200}}, t0 + 5000, 60, 30},
      {"a pause still running counts up to now", {{t0, t0 + 3600}}, t0 + 1200, 60, 40},
      {"59 s left", {{t0, t0 + 3541}}, t0 + 4000, 60, std::nullopt},
      {"60 s left", {{t0, t0 + 3540}}, t0 + 4000, 60, 1},
      {"start of the clock", {{0, 100}}, 200, 60, 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outside_pause_grant(c.pairs, c.now, c.minutes), c.granted);
  }
}

class OutsidePause : public testing::AgentFixture {
 protected:
  // Set-up starts the note empty; a missing one reads as the budget spent.
  OutsidePause() { write_paused_by_others(state->state_folder(), repo->keys(), *anchor, {}); }
  Result<json::Value> ask(uint64_t minutes) {
    return pause_from_outside(*state, minutes, [](AgentState&) { return json::Value{{"ok", true}}; });
  }
  PausePairs note() {
    return read_paused_by_others(state->state_folder(), repo->keys(), *anchor, state->now());
  }
  std::optional<uint64_t> paused_until() {
    MutexLock lock(state->pause.mutex);
    return state->pause.until;
  }
};

TEST_F(OutsidePause, MissingNoteCountsAsSpent) {
  std::filesystem::remove(state->state_folder() / "paused-by-others");
  EXPECT_FALSE(ask(5));
  EXPECT_EQ(paused_until(), std::nullopt);
}

TEST_F(OutsidePause, CorruptNoteFailsClosedAndIsRepaired) {
  const fs::path note_file = state->state_folder() / "paused-by-others";
  const uint64_t now = state->now();
  for (const char* bytes : {"[[1,2]", "not a note at all"}) {
    SCOPED_TRACE(bytes);
    std::ofstream(note_file, std::ios::trunc) << bytes;
    EXPECT_FALSE(ask(5));
    EXPECT_EQ(paused_until(), std::nullopt);
    // The refusal wrote the spent budget back as a note that reads.
    EXPECT_EQ(note(), (PausePairs{{now - 3600, now}}));
  }
}

// Requests racing for the last minutes: whatever order they take, the
// pause in force is the one recorded last, and no more than the budget is
// ever paused from outside.
TEST_F(OutsidePause, RacingRequestsSpendTheLastMinutesOnce) {
  const uint64_t now = state->now();
  write_paused_by_others(state->state_folder(), repo->keys(), *anchor, {{now - 3000, now}});
  std::vector<std::thread> askers;
  for (uint64_t minutes = 1; minutes <= 8; ++minutes) {
    askers.emplace_back([this, minutes] { EXPECT_TRUE(ask(minutes)); });
  }
  for (std::thread& asker : askers) asker.join();
  const std::optional<uint64_t> until = paused_until();
  ASSERT_TRUE(until);
  const PausePairs pairs = note();
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs.back().second, *until);
  EXPECT_LE(outside_pause_used(pairs, *until), 3600u);
}

TEST_F(OutsidePause, SecondPauseEndsTheFirstAndSpentBudgetIsRefused) {
  const uint64_t start = state->now();
  ASSERT_TRUE(ask(60));
  EXPECT_EQ(paused_until(), start + 3600);
  EXPECT_EQ(note(), (PausePairs{{start, start + 3600}}));

  clock.advance(std::chrono::minutes(10));
  auto second = ask(60);
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_EQ(paused_until(), start + 600 + 3000);
  EXPECT_EQ(note(), (PausePairs{{start, start + 600}, {start + 600, start + 3600}}));

  clock.advance(std::chrono::minutes(50));
  auto refused = ask(60);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(),
            "backups have been paused by other programs for 60 minutes today already, so a "
            "pause now is asked for by running `ferrolune pause` at a terminal, so that nothing "
            "else running on this computer can keep backups stopped");
}

}  // namespace
}  // namespace ferrolune::daemon
