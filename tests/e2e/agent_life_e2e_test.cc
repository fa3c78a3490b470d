// The background agent's life as a throwaway user, with the real binary and
// the test playing the supervisor: `ferrolune daemon` binds its socket 0600
// in a private folder, a second agent is refused and leaves the first alone,
// a socket left by an agent killed with SIGKILL is replaced at the next
// start, status, pause and resume are answered, and SIGTERM (or `quit`)
// ends the agent with status 143, also in the middle of a pass, leaving no
// socket behind and every snapshot it had saved whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/e2e/running_agent.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

class Agent : public RunningAgent {
 protected:
  void SetUp() override {
    RunningAgent::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    give_home_to(*user_);
  }
};

TEST_F(Agent, BindsPrivateSocketRefusesSecondAndStopsOnSigterm) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  EXPECT_TRUE(S_ISSOCK(mode_of(socket())));
  EXPECT_EQ(mode_of(socket()) & 07777, 0600u);
  EXPECT_EQ(mode_of(state()) & 07777, 0700u);
  EXPECT_NE(log().find(" start Ferrolune 0.1.3\n"), std::string::npos) << log();

  // This test is not the app, nor this program: held to the short pauses.
  auto status = ask_agent({{"cmd", "status"}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->value("state", ""), "idle") << *status;
  auto paused = ask_agent({{"cmd", "pause"}, {"minutes", 5}});
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->value("state", ""), "paused") << *paused;
  auto long_pause = ask_agent({{"cmd", "pause"}, {"minutes", 61}});
  ASSERT_TRUE(long_pause);
  EXPECT_TRUE(long_pause->contains("error")) << *long_pause;
  auto resumed = ask_agent({{"cmd", "resume"}});
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->value("state", ""), "idle") << *resumed;

  RunResult second = run_with_input(*user_, {"daemon"}, "");
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "Error: the daemon is already running\n");
  EXPECT_TRUE(answers());

  ::kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.finish(), 143);
  EXPECT_NE(log().find(" stop told to stop\n"), std::string::npos) << log();
}

TEST_F(Agent, StaleSocketOfKilledAgentIsReplaced) {
  {
    Terminal killed(*user_, {"daemon"});
    ASSERT_TRUE(answers()) << log();
    ASSERT_TRUE(ask_agent({{"cmd", "pause"}, {"minutes", 30}}));
    ::kill(killed.pid(), SIGKILL);
    EXPECT_EQ(killed.finish(), 128 + SIGKILL);
  }
  ASSERT_TRUE(fs::exists(socket()));
  EXPECT_FALSE(ask_agent({{"cmd", "status"}}, 1000ms));

  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  EXPECT_EQ(mode_of(socket()) & 07777, 0600u);
  // The pause outlives the agent that was killed.
  auto status = ask_agent({{"cmd", "status"}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->value("state", ""), "paused") << *status;
  // `quit` is open to any local program: it stops the agent as SIGTERM does.
  auto quit = ask_agent({{"cmd", "quit"}});
  ASSERT_TRUE(quit);
  EXPECT_EQ(*quit, (json::Value{{"ok", true}}));
  EXPECT_EQ(agent.finish(), 143);
}

// The pass is not waited for: it stops at its next checkpoint, and what
// the agent had acknowledged before (its saved snapshots) checks clean and
// restores; the next start opens the backup and its pass completes.
TEST_F(Agent, SigtermDuringAPassStopsSoonAndLosesNothingSaved) {
  fs::create_directories(home() / "Documents");
  const std::string kept = written(home() / "Documents/kept.txt", 5000);
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const uint64_t acknowledged = seq_of(*status());
  ASSERT_GT(acknowledged, 0u) << *status();

  // Enough new data to keep the next pass busy for a while.
  for (uint32_t i = 0; i < 24; ++i) {
    written(home() / "Documents" / ("big" + std::to_string(i)), 4'000'000, 100 + i);
  }
  ASSERT_TRUE(ask_agent({{"cmd", "run"}}));
  ASSERT_TRUE(status_until([](const json::Value& s) { return s.value("state", "") == "backing up"; },
                           60s))
      << *status() << log();

  const auto signalled = std::chrono::steady_clock::now();
  ::kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.finish(), 143);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_LT(took, 15s) << std::chrono::duration<double>(took).count() << " s";
  EXPECT_NE(log().find(" stop told to stop\n"), std::string::npos) << log();
  // The socket file may stay (the next agent replaces it); nobody answers.
  EXPECT_FALSE(ask_agent({{"cmd", "status"}}, 1000ms));

  std::string screen;
  EXPECT_EQ(at_terminal({"check", "--sample", "1"}, &screen), 0) << screen;
  EXPECT_EQ(restored(home() / "Documents/kept.txt"), kept);

  Terminal again(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  EXPECT_TRUE(saved_past(acknowledged, 180s)) << *status() << log();
  stop(again);
}

}  // namespace
}  // namespace ferrolune::testing
