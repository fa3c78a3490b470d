// What holds or slows backups, named where the person asks, with the real
// binary as a throwaway user and the agent running: how long a pause
// lasts, quiet hours by `backup-now` and `resume` with the command that
// lets backups run, and an upload limit that holds a pass back named by
// `status`, and by `backup-now` when it runs the pass itself.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/agent_computer.h"

namespace ferrolune::testing {
namespace {

using Holds = RunningAgent;

TEST_F(Holds, AStatusSaysHowLongAPauseLasts) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(idle()) << log();

  RunResult paused = run_with_input(*user_, {"pause", "--for", "5"}, "");
  EXPECT_EQ(paused.status, 0) << paused.err;
  std::smatch until;
  ASSERT_TRUE(std::regex_match(
      paused.out, until, std::regex("Paused until (" + kShownTime + ")\\.\n")))
      << paused.out;
  RunResult status = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("\nPaused until " + until[1].str() +
                            ". Backups start again by themselves.\n"),
            std::string::npos)
      << status.out;
  stop(agent);
}

// Quiet hours from an hour ago to two hours on, in this computer's time.
std::pair<std::string, std::string> quiet_hours_around_now() {
  const time_t now = ::time(nullptr);
  auto at = [&](int minutes) {
    const time_t t = now + minutes * 60;
    struct tm local{};
    ::localtime_r(&t, &local);
    return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
  };
  return {at(-60), at(120)};
}

// What holds backups is said where the person asks them to run: quiet
// hours by `backup-now`, with the command that lets them run; by `resume`
// too, which can't end them, after whether there was a pause to end.
TEST_F(Holds, QuietHoursSayTheyHoldBackupsAndWhatLetsThemRun) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(idle()) << log();
  std::string screen;
  EXPECT_EQ(at_terminal({"resume"}, &screen), 0);
  EXPECT_EQ(screen, "Nothing was paused.\r\n");

  const auto [start, end] = quiet_hours_around_now();
  ASSERT_EQ(at_terminal({"quiet-hours", start, end}, &screen), 0) << screen;
  std::optional<json::Value> held = status();
  ASSERT_TRUE(held);
  const auto hold = held->find("hold");
  // No hold is null, which has no reason to read.
  ASSERT_TRUE(hold != held->end() && hold->is_object()) << *held;
  ASSERT_EQ(text_at(*hold, "reason"), "quiet_hours") << *held;
  const std::string note = "Quiet hours hold backups until " + end +
                           "; then they start again by themselves. `ferrolune quiet-hours off` "
                           "turns quiet hours off and lets them run now.\r\n";
  struct Case {
    std::vector<std::string> args;
    std::string screen;
  };
  const Case cases[] = {
      {{"backup-now"}, note},
      {{"resume"}, "Nothing was paused.\r\n" + note},
      {{"pause", "--for", "5"}, ""},  // whose words another test shows
      {{"resume"}, "Resumed.\r\n" + note},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(at_terminal(c.args, &screen), 0) << c.args[0] << screen;
    if (!c.screen.empty()) {
      EXPECT_EQ(screen, c.screen) << c.args[0];
    }
  }
  stop(agent);
}

// A limit on uploads slows a backup to a folder as it does one to the
// network; while the limit is what holds the pass back, `status` says so
// and names the setting.
TEST_F(Holds, AnUploadLimitThatHoldsAPassBackIsNamedByTheStatus) {
  edit_settings([](json::Value& s) { s["upload_limit_mbps"] = 1; });
  std::string screen;
  ASSERT_EQ(at_terminal({"settings", "accept"}, &screen), 0) << screen;
  // Noise, so that nothing shrinks it: half a minute of writing at 1 Mbit/s,
  // which the test needn't wait out.
  written(home() / "noise.bin", 4'000'000);
  Terminal agent(*user_, {"daemon"});
  const std::string note = "\nGoing at most 1 Mbit/s, as `upload_limit_mbps` in \"" +
                           (state() / "config.json").string() +
                           "\" asks. Set it to 0 for no limit.\n";
  // The agent answers, idle, before its first pass begins: an idle status
  // says the pass is over only once it has begun.
  ASSERT_TRUE(status_until([](const json::Value& s) { return text_at(s, "state") == "backing up"; },
                           std::chrono::seconds(120)))
      << log();
  // Until the status names the limit, or the pass is over; the half minute
  // of writing the limit holds it to leaves it running meanwhile.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  RunResult shown;
  do {
    shown = run_with_input(*user_, {"status"}, "");
    ASSERT_EQ(shown.status, 0) << shown.err;
  } while (shown.out.find(note) == std::string::npos && shown.out.starts_with("backing up\n") &&
           std::chrono::steady_clock::now() < give_up);
  EXPECT_TRUE(shown.out.starts_with("backing up\n")) << shown.out;
  EXPECT_NE(shown.out.find(note), std::string::npos) << shown.out;
  stop(agent);
}

// Without the agent, `backup-now` runs the pass itself, and its progress
// line alone reads as a backup that hangs while the limit holds it back:
// the limit is said above the line once, with the setting that lifts it.
TEST_F(Holds, AnUploadLimitThatHoldsABackupWithoutTheAgentIsSaid) {
  edit_settings([](json::Value& s) { s["upload_limit_mbps"] = 1; });
  std::string screen;
  ASSERT_EQ(at_terminal({"settings", "accept"}, &screen), 0) << screen;
  written(home() / "noise.bin", 4'000'000);
  const std::string note = "Going at most 1 Mbit/s, as `upload_limit_mbps` in \"" +
                           (state() / "config.json").string() +
                           "\" asks. Set it to 0 for no limit.\r\n";
  Terminal backup(*user_, {"backup-now"});
  EXPECT_TRUE(backup.wait_for(note, std::chrono::minutes(2))) << backup.screen();
  // Once, however long the limit holds it.
  EXPECT_FALSE(backup.wait_for(note, std::chrono::seconds(2))) << backup.screen();
  ASSERT_TRUE(backup.blocks(SIGINT));
  backup.type("\x03");
  backup.finish();
}

}  // namespace
}  // namespace ferrolune::testing
