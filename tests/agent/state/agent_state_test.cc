// The shared state as the start-up builds it, and the small operations every
// agent thread uses on it: waking the worker, the job slot, the state word.
#include "agent/state/agent_state.h"

#include <gtest/gtest.h>

#include "agent/shared/paused_note.h"
#include "tests/agent/state/agent_fixture.h"

namespace ferrolune::daemon {
namespace {

using testing::AgentFixture;

// Pins the values a new agent state starts with and how poking, claiming a job and setting the
// state word change it. The fixture builds the state over a new backup before each test and
// records announcements, so posts() counts them from zero. A second make_agent_state over the same
// folder, keys and anchor acts as a restart, which is how a saved pause is read back.
class AgentStateTest : public AgentFixture {};

TEST_F(AgentStateTest, StartsIdleUnpausedWithNothingHeld) {
  StatusGroup s = state->status.copy();
  EXPECT_EQ(s.state, kIdle);
  EXPECT_FALSE(s.last_success);
  EXPECT_EQ(state->access.copy(), Access::No);
  EXPECT_FALSE(state->job.copy());
  EXPECT_TRUE(state->snapshots_usable);
  EXPECT_EQ(state->restore_control.copy()->state(), control::State::Running);
  EXPECT_EQ(state->drives.copy().history_span, kHistorySeconds);
  MutexLock lock(state->pause.mutex);
  EXPECT_FALSE(state->pause.until);
}

TEST_F(AgentStateTest, APauseNotedBeforeARestartIsInForceAfterIt) {
  struct Case {
    std::string name;
    std::optional<uint64_t> noted;
    std::optional<uint64_t> want;
  };
  const uint64_t now = clock.unix_seconds();
  // A pause counts while its end lies after now, so one ending exactly now is over, and neither
  // that nor an earlier one comes back.
  const Case cases[] = {
      {"ahead", now + 300, now + 300},
      {"without end", kNoEnd, kNoEnd},
      {"ends now", now, std::nullopt},
      {"over", now - 1, std::nullopt},
      {"none", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    write_paused_until(repo->state_folder(), keys, *anchor, c.noted);
    auto again = make_agent_state(parts());
    MutexLock lock(again->pause.mutex);
    EXPECT_EQ(again->pause.until, c.want) << c.name;
  }
}

TEST_F(AgentStateTest, APokeWithoutWatcherWakesTheWorkersWait) {
  poke_worker(*state, false);
  MutexLock lock(state->poke.mutex);
  EXPECT_TRUE(state->poke.poked);
}

TEST_F(AgentStateTest, OneJobAtATimeAndEachChangeAnnounced) {
  ASSERT_TRUE(claim_job(*state, kTidying));
  auto second = claim_job(*state, kVerifying);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), kJobRunning);
  EXPECT_EQ(state->job.copy(), kTidying);
  release_job(*state);
  EXPECT_TRUE(claim_job(*state, kVerifying));
  // Two claims and the release between them; the refused claim posts nothing.
  EXPECT_EQ(posts(), 3u);
}

TEST_F(AgentStateTest, TheStateWordIsAnnouncedOnlyWhenItChanges) {
  // The state starts idle, so this is no change.
  set_state(*state, kIdle);
  EXPECT_EQ(posts(), 0u);
  set_state(*state, kBackingUp);
  set_state(*state, kBackingUp);
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(state->status.copy().state, kBackingUp);
}

}  // namespace
}  // namespace ferrolune::daemon
