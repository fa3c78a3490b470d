// A backup folder on a small disk of its own that a pass fills up, with the
// real binary as a throwaway user: `backup-now` with no agent, and the
// agent's status, say that the backup's disk is full (not this computer's)
// and how much the pass saved; the doctor names the backup's disk; once
// space is freed the agent saves again by itself, with no poke and no
// change to start it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/e2e/running_agent.h"
#include "tests/support/private_mount.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

class FullBackupDisk : public RunningAgent {
 protected:
  // The backup folder sits on a 12 MB tmpfs outside the home folder, so
  // that freeing space there is no change the agent watches.
  void set_up_backup() override {
    if (auto refused = disk_.mount("12m", user_->uid(), user_->gid())) GTEST_SKIP() << *refused;
    fs::create_directories(home() / "Documents");
    std::ofstream(home() / "Documents/letter.txt") << "first draft";
    give_home_to(*user_);
    ASSERT_EQ(init_local(store()).size(), 24u) << last_screen_;
  }
  fs::path disk() const { return disk_.path(); }
  fs::path store() const { return disk() / "ferrolune"; }
  // Takes up all but `left` bytes of the backup's disk.
  void fill_leaving(uint64_t left) {
    const auto space = fs::space(disk());
    ASSERT_GT(space.available, left);
    std::ofstream(disk() / "filler", std::ios::binary)
        << std::string(space.available - left, 'x');
  }
  static std::string last_error(const json::Value& status) {
    const json::Value& e = status.value("last_error", json::Value());
    return e.is_string() ? e.get<std::string>() : std::string();
  }
  SmallDisk disk_;

  std::string full_text() const {
    return "The disk that holds your backup, \"" + store().string() + "\", is full, so nothing "
           "more is being saved.";
  }
};

TEST_F(FullBackupDisk, BothWaysSayTheBackupsDiskIsFullAndTheAgentSavesOnceThereIsRoom) {
  // A first backup that fits, then a file that doesn't.
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  fill_leaving(1'000'000);
  written(home() / "Documents/big.bin", 4'000'000);

  // Without an agent, the command says so itself.
  RunResult by_hand = run_with_input(*user_, {"backup-now"}, "");
  EXPECT_EQ(by_hand.status, 1) << by_hand.err;
  EXPECT_NE(by_hand.err.find("Error: " + full_text()), std::string::npos) << by_hand.err;
  EXPECT_NE(by_hand.err.find("Free up some space on that disk and run the backup again."),
            std::string::npos)
      << by_hand.err;
  EXPECT_EQ(by_hand.err.find("os error"), std::string::npos) << by_hand.err;
  // The doctor looks at the backup's disk as well as this computer's. (It
  // writes its report in the home folder: before the agent runs, so that
  // the agent's retry below has no change to start it.)
  ASSERT_EQ(at_terminal({"doctor"}, &screen), 0) << screen;
  // On the screen the folder is named as it is; the report keeps it hashed.
  EXPECT_NE(screen.find("!!  Backup disk: The disk that holds your backup folder (" +
                        store().string() + ")"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find(") is full, so nothing more is being saved."), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("ok  Disk space: There's room to work."), std::string::npos) << screen;

  // The agent's first pass meets the same full disk.
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(status_until([](const json::Value& s) { return !last_error(s).empty(); }, 180s))
      << *status() << log();
  const std::string shown = last_error(*status());
  EXPECT_EQ(shown.find(full_text()), 0u) << shown;
  EXPECT_NE(shown.find("backups start again by themselves."), std::string::npos) << shown;
  // The log has the system's own error, and names no path.
  EXPECT_NE(log().find(" failed writing path:"), std::string::npos) << log();
  EXPECT_NE(log().find("No space left on device"), std::string::npos) << log();

  ASSERT_EQ(at_terminal({"status"}, &screen), 0) << screen;
  EXPECT_NE(screen.find(full_text()), std::string::npos) << screen;

  // Room again: the agent saves within a minute or so, with no poke and no
  // change to start it.
  const uint64_t seq = seq_of(*status());
  fs::remove(disk() / "filler");
  EXPECT_TRUE(saved_past(seq, 240s)) << *status() << log();
  EXPECT_TRUE(last_error(*status()).empty()) << *status();
  stop(agent);
}

}  // namespace
}  // namespace ferrolune::testing
