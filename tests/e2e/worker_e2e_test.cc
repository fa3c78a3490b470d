// The agent backing up on its own, as a throwaway user with the real binary:
// a file written under a protected folder reaches a new snapshot without
// anyone asking, and comes back byte for byte; a backup folder that refuses
// writes shows the failure in the status and the activity record, and the
// change it missed reaches the first pass that works.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "tests/e2e/running_agent.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

class Worker : public RunningAgent {
 protected:
  void SetUp() override {
    RunningAgent::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(home() / "Documents");
    std::ofstream(home() / "Documents/letter.txt") << "first draft";
    give_home_to(*user_);
  }
};

TEST_F(Worker, AWrittenFileReachesASnapshotWithoutBeingAskedAndComesBackWhole) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const uint64_t first = seq_of(*status());
  ASSERT_GT(first, 0u) << *status();

  const auto wrote = std::chrono::steady_clock::now();
  const std::string data = written(home() / "Documents/report.bin", 300'000);
  ASSERT_TRUE(status_until(
      [&](const json::Value& s) { return seq_of(s) > first && s.value("state", "") == "idle"; },
      120s))
      << *status() << log();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wrote).count();
  std::printf("from write to snapshot: %.1f s\n", seconds);
  RecordProperty("write_to_snapshot_seconds", std::to_string(seconds));
  EXPECT_TRUE(status()->value("last_error", json::Value()).is_null()) << *status();
  stop(agent);

  // Listing and restoring are the front end's own work once no agent runs.
  std::string screen;
  ASSERT_EQ(at_terminal({"snapshots"}, &screen), 0) << screen;
  // A loaded machine can take a minute from the pass to the listing.
  EXPECT_TRUE(std::regex_search(screen, std::regex(R"(     2  (just now|\d+ minutes? ago) )")))
      << screen;
  EXPECT_EQ(restored(home() / "Documents/report.bin"), data);

  // A day of passes would log as these did: no path of the person's.
  const std::string text = log();
  EXPECT_NE(text.find(" pass saved snapshot 2: "), std::string::npos) << text;
  EXPECT_EQ(text.find(home().string()), std::string::npos) << text;
  EXPECT_EQ(text.find("report.bin"), std::string::npos) << text;
}

TEST_F(Worker, AReadOnlyBackupFolderShowsTheFailureAndTheChangeWaitsForThePassThatWorks) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const uint64_t first = seq_of(*status());

  // The agent runs as the user, so the folder's modes hold for it.
  for (const auto& entry : fs::recursive_directory_iterator(store())) {
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0555));
  }
  fs::permissions(store(), fs::perms(0555));
  const std::string data = written(home() / "Documents/while-refused.txt", 1000);
  ASSERT_TRUE(status_until(
      [](const json::Value& s) {
        return s.value("last_error", json::Value()).is_string() && s.value("state", "") == "idle";
      },
      120s))
      << *status() << log();
  EXPECT_EQ(seq_of(*status()), first);
  EXPECT_NE(log().find(" failed "), std::string::npos) << log();

  // Writable again: the retry (asked for here rather than waited for)
  // covers the change the failed pass missed.
  for (const auto& entry : fs::recursive_directory_iterator(store())) {
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0700));
  }
  fs::permissions(store(), fs::perms(0700));
  ASSERT_TRUE(ask_agent({{"cmd", "run"}}));
  ASSERT_TRUE(status_until(
      [&](const json::Value& s) {
        return seq_of(s) > first && s.value("last_error", json::Value()).is_null();
      },
      120s))
      << *status() << log();
  stop(agent);

  std::string screen;
  ASSERT_EQ(at_terminal({"activity"}, &screen), 0) << screen;
  // The failure in words, as the status gave it: what stands in the way
  // and what puts it right.
  EXPECT_NE(screen.find("Ferrolune isn't allowed to write to the folder that holds your backup, \"" +
                        store().string() + "\", so nothing is being saved."),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("Permission denied"), std::string::npos) << screen;
  EXPECT_EQ(restored(home() / "Documents/while-refused.txt"), data);
}

// Killed with SIGKILL at random moments of its passes, the agent comes back
// each time and its next pass completes; in the end the backup checks clean
// and the newest snapshot restores byte for byte.
TEST_F(Worker, KilledAtRandomMomentsOfItsPassesItComesBackWhole) {
  constexpr int kKills = 50;
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int i = 0; i < 8; ++i) written(home() / "Documents" / ("part" + std::to_string(i)), 2'000'000);
  std::string last;
  uint64_t acknowledged = 0;
  for (int kill = 0; kill <= kKills; ++kill) {
    Terminal agent(*user_, {"daemon"});
    ASSERT_TRUE(answers()) << log();
    // The pass every start runs completes, whatever the kill before it cut.
    ASSERT_TRUE(saved_past(acknowledged, 120s))
        << "after kill " << kill << ": " << *status() << log();
    acknowledged = seq_of(*status());
    if (kill == kKills) {
      stop(agent);
      break;
    }
    last = written(home() / "Documents/changing.bin", 1'000'000 + random() % 1'000'000);
    ASSERT_TRUE(ask_agent({{"cmd", "run"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
    ::kill(agent.pid(), SIGKILL);
    EXPECT_EQ(agent.finish(), 128 + SIGKILL);
  }
  std::string screen;
  EXPECT_EQ(at_terminal({"check", "--sample", "1"}, &screen), 0) << screen;
  EXPECT_EQ(restored(home() / "Documents/changing.bin"), last);
}

}  // namespace
}  // namespace ferrolune::testing
