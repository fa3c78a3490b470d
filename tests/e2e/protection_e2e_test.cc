// The protection a person believes they have, met as a throwaway user with
// the real program: a folder added to config.json by hand while the agent
// runs is taken in by a pass of its own and watched from then on; a pause
// asked for by a program with no terminal gets what any other program gets;
// passes that failed while the backup folder was away leave no wait for
// credit behind them; and an agent that started while its backup was away
// tries again at once when asked for a backup or given settings that say
// where the backup went.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>

#include "base/sync_point.h"
#include "cli/commands/settings.h"
#include "tests/e2e/forked_program.h"
#include "tests/e2e/running_agent.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMinuteOver = "waiting_mode.minute_over";

class Protection : public AgentOverDocuments {
 protected:
  fs::path pictures() const { return home() / "Pictures"; }
  std::string terminal(const std::vector<std::string>& args, int want = 0) {
    std::string screen;
    EXPECT_EQ(at_terminal(args, &screen), want) << screen;
    return screen;
  }
  static bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  // Whether, within `limit`, a pass saved past `seq` (problems or not).
  bool passed_after(uint64_t seq, std::chrono::seconds limit = 120s) const {
    return status_until(
        [&](const json::Value& s) { return seq_of(s) > seq && s.value("state", "") == "idle"; },
        limit);
  }
  // The backup folder moved to `away`, and an agent started that waits for
  // it. The agent runs this program's code, so that its minute between
  // tries can be held: only a try that something asked for gets through.
  void start_waiting(std::optional<ForkedProgram>& agent, const fs::path& away) {
    fs::rename(store(), away);
    agent.emplace(*user_, std::vector<std::string>{"daemon"});
    ASSERT_TRUE(agent->hold(kMinuteOver));
    ASSERT_TRUE(agent->wait_until_reached("waiting_mode.waits")) << log();
    ASSERT_TRUE(answers()) << log();
  }
  void end_waiting(ForkedProgram& agent) {
    ASSERT_TRUE(agent.release(kMinuteOver));
    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.finish(), 143);
  }
  size_t failures_logged() const {
    const std::string text = log();
    size_t count = 0;
    for (size_t at = text.find(" failed "); at != std::string::npos;
         at = text.find(" failed ", at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST_F(Protection, AFolderAddedToTheSettingsFileIsTakenInAndWatchedAtOnce) {
  // Only Documents is protected, as the person chose it.
  edit_settings([&](json::Value& o) {
    o["sources"] = json::Value::array({docs().string()});
    o["only_sources"] = true;
  });
  terminal({"settings", "accept"});
  fs::create_directories(pictures());
  written(pictures() / "cat.jpg", 20'000, 1);
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const uint64_t first = seq_of(*status());

  edit_settings([&](json::Value& o) {
    o["sources"] = json::Value::array({docs().string(), pictures().string()});
  });
  // Taken in as it is, so nothing asks for an acceptance.
  const std::string shown = terminal({"settings"});
  EXPECT_TRUE(has(shown, "None of this lowers what's protected, so it's taken in with nothing to "
                         "accept."))
      << shown;
  EXPECT_FALSE(has(shown, "settings accept")) << shown;
  // Nothing else changes and nobody asks: the edit alone brings the pass.
  ASSERT_TRUE(passed_after(first)) << *status() << log();
  EXPECT_TRUE(has(terminal({"ls", pictures().string()}), "cat.jpg"));
  // Backed up, the folder is part of the settings chosen: no longer a
  // difference, days later or now.
  const std::string after = terminal({"settings"});
  EXPECT_TRUE(has(after, " holds the settings you chose.")) << after;

  // And a change inside the new folder starts the next one.
  const uint64_t second = seq_of(*status());
  written(pictures() / "dog.jpg", 20'000, 2);
  ASSERT_TRUE(passed_after(second)) << *status() << log();
  EXPECT_TRUE(has(terminal({"ls", pictures().string()}), "dog.jpg"));

  // What lowers the protection still waits after a pass: a pass makes
  // only what it took in part of the settings chosen.
  const fs::path old = pictures() / "old";
  edit_settings([&](json::Value& o) { o["excluded"] = json::Value::array({old.string()}); });
  const uint64_t third = seq_of(*status());
  written(docs() / "list.txt", 5'000, 3);
  ASSERT_TRUE(passed_after(third)) << *status() << log();
  const std::string waiting = terminal({"settings"});
  EXPECT_TRUE(has(waiting, "Waiting for you to accept, with backups going on as you chose: "
                           "leaving out " + old.string() + "."))
      << waiting;
  EXPECT_FALSE(has(waiting, "`sources`")) << waiting;
  stop(agent);
}

TEST_F(Protection, APauseFromAProgramWithNoTerminalIsHeldToTheOutsideBudget) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();

  // A script can't stop backups for days, as no other program can.
  RunResult script = run_with_input(*user_, {"pause", "--for", "100000"}, "");
  EXPECT_EQ(script.status, 1) << script.out;
  // It is told the command a person would type, not where the program is.
  EXPECT_EQ(script.err,
            "Error: a pause of more than 60 minutes is asked for by running `ferrolune pause "
            "--for 100000` at a terminal, so that nothing else running on this computer can stop "
            "backups for long\n");
  EXPECT_TRUE(status()->value("paused_until", json::Value()).is_null()) << *status();

  // Within the budget it is granted, and counted against it.
  const uint64_t asked = static_cast<uint64_t>(std::time(nullptr));
  script = run_with_input(*user_, {"pause", "--for", "30"}, "");
  EXPECT_EQ(script.status, 0) << script.err;
  EXPECT_TRUE(has(script.out, "Paused until ")) << script.out;
  const json::Value& until = status()->value("paused_until", json::Value());
  ASSERT_TRUE(until.is_number_unsigned()) << *status();
  EXPECT_LE(until.get<uint64_t>(), asked + 30 * 60 + 60);

  // A person at a terminal may pause for as long as they like.
  EXPECT_TRUE(has(terminal({"pause", "--for", "100000"}), "Paused until "));
  stop(agent);
}

TEST_F(Protection, PassesThatFailedWhileTheBackupWasAwayLeaveNoWaitBehind) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const uint64_t first = seq_of(*status());

  // The backup folder moved away, and the person asks again and again:
  // more passes than the credit holds, each failing.
  const fs::path away = home() / "Backups-away";
  fs::rename(store(), away);
  for (size_t i = 1; i <= 8; ++i) {
    const size_t before = failures_logged();
    std::string screen;
    at_terminal({"backup-now"}, &screen);
    ASSERT_TRUE(status_until([&](const json::Value& s) {
      return failures_logged() > before && s.value("state", "") == "idle";
    })) << i << *status() << log();
  }
  // None of them leaves the next pass further off than a retry, once the
  // agent has settled into its wait (just after a failure it has none).
  json::Value next;
  ASSERT_TRUE(status_until([&](const json::Value& s) {
    next = s.value("changes", json::Value()).value("next_pass", json::Value());
    return next.is_number_unsigned();
  })) << *status();
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  EXPECT_LE(next.get<uint64_t>(), now + 300) << *status();

  // The folder back, a change goes in as any change does: after it has
  // gathered, not after a wait for credit.
  fs::rename(away, store());
  written(docs() / "report.txt", 5'000, 3);
  EXPECT_TRUE(passed_after(first)) << *status() << log();
  stop(agent);
}

TEST_F(Protection, AnAgentWaitingForItsBackupTriesAgainAtOnceWhenAsked) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out";
  const fs::path away = home() / "Backups-away";
  std::optional<ForkedProgram> agent;
  ASSERT_NO_FATAL_FAILURE(start_waiting(agent, away));

  fs::rename(away, store());
  std::string screen;
  EXPECT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  EXPECT_TRUE(idle()) << *status() << log();
  end_waiting(*agent);
}

// The same when the person accepts settings that say where the backup went:
// the agent tries them at once rather than at the end of its minute.
TEST_F(Protection, AnAgentWaitingForItsBackupTriesAcceptedSettingsAtOnce) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out";
  const fs::path moved = home() / "Backups-moved";
  std::optional<ForkedProgram> agent;
  ASSERT_NO_FATAL_FAILURE(start_waiting(agent, moved));

  edit_settings([&](json::Value& o) { o["store"]["path"] = moved.string(); });
  {
    // Accepting is the person's: a front end that the agent takes for the app.
    // The backup's folder is among what a pass leaves out, so moving it
    // brings a prune right after the next backup, and the person is asked
    // first, told that it is the backup's own folder that moved.
    ForkedProgram accept(*user_, {"settings", "accept"});
    ASSERT_TRUE(accept.terminal().wait_for(std::string(main::kAcceptQuestion)))
        << accept.terminal().screen();
    EXPECT_NE(accept.terminal().screen().find(
                  "The backup's own folder moves, and a pass always leaves it out, so the agent "
                  "prunes right after its next backup"),
              std::string::npos)
        << accept.terminal().screen();
    accept.terminal().type("accept\n");
    EXPECT_EQ(accept.finish(), 0) << accept.terminal().screen();
  }
  EXPECT_TRUE(idle()) << *status() << log();
  end_waiting(*agent);
}

}  // namespace
}  // namespace ferrolune::testing
