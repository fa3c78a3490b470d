// A backup folder on a small disk of its own that a pass fills up, with the
// real binary as a throwaway user: `backup-now` with no agent, and the
// agent's status, say that the backup's disk is full (not this computer's)
// and how much the pass saved; the doctor says the backup's disk is full
// after a pass failed for want of room there, with or without the agent,
// and until a pass goes through, said there and not again among the
// errors; once space is freed the agent saves again
// by itself, with no poke and no change to start it; meanwhile its status
// says it waits for room. A first backup that filled the disk and then lost
// what filled it is no dead end: a prune gives back what the failed passes
// left, and what the person is told says what helps.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/e2e/running_agent.h"
#include "tests/support/private_mount.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

// `text` as a pattern that matches it alone.
std::string literally(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class FullBackupDisk : public RunningAgent {
 protected:
  // The backup folder sits on a 12 MB tmpfs outside the home folder, so
  // that freeing space there is no change the agent watches.
  virtual std::string disk_size() const { return "12m"; }
  void set_up_backup() override {
    if (auto refused = disk_.mount(disk_size(), user_->uid(), user_->gid())) {
      GTEST_SKIP() << *refused;
    }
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

  // The doctor's words for the backup's disk when it is low, as a pattern.
  std::string low_text() const {
    return "The disk that holds your backup folder, \"" + literally(store().string()) +
           "\", has [0-9.]+ [KMG]?B free, so it fills up soon\\. Free up some space on it\\.";
  }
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
  // Whether a pack was whole on the disk before it filled up depends on how
  // the pass's writers ran; what helps follows from what it left.
  const bool saved_some = by_hand.err.find("This pass saved nothing") == std::string::npos;
  EXPECT_NE(by_hand.err.find(saved_some
                                 ? "Free up some space on that disk and run the backup again."
                                 : "Nothing that failed passes left is there to give back: free "
                                   "up some space on that disk, move the backup to a bigger disk "
                                   "or back up fewer folders, and run the backup again."),
            std::string::npos)
      << by_hand.err;
  EXPECT_EQ(by_hand.err.find("os error"), std::string::npos) << by_hand.err;
  // The doctor looks at the backup's disk as well as this computer's. (It
  // writes its report in the home folder: before the agent runs, so that
  // the agent's retry below has no change to start it.)
  ASSERT_EQ(at_terminal({"doctor"}, &screen), 0) << screen;
  // On the screen the folder is named as it is; the report keeps it hashed.
  // With no agent, the doctor knows from the failed pass that it is full.
  const std::string full_by_hand =
      "The disk that holds your backup folder, \"" + store().string() +
      "\", is full, so nothing more is being saved. Free up some space on it, move the backup to "
      "a bigger disk or back up fewer folders, and run `ferrolune backup-now`.";
  EXPECT_NE(screen.find("!!  Backup disk: " + full_by_hand), std::string::npos) << screen;
  // With no agent running, nothing starts again by itself.
  EXPECT_EQ(screen.find("start again by themselves"), std::string::npos) << screen;
  EXPECT_NE(screen.find("ok  Disk space: There's room to work."), std::string::npos) << screen;
  // The status, with no agent to ask, says as much.
  RunResult told = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(told.status, 0) << told.err;
  EXPECT_NE(told.out.find("\n" + full_by_hand), std::string::npos) << told.out;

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

  // A change meanwhile waits for room, and the status says so, and what
  // brings it.
  written(home() / "Documents/later.txt", 1000, 3);
  const std::string waits =
      "Changes are waiting for room on the full disk: free up some space there and they're saved "
      "by themselves.";
  ASSERT_TRUE(status_until(
      [&](const json::Value& s) {
        return text_at(s.value("changes", json::Value::object()), "note") == waits;
      }, 180s))
      << *status() << log();
  EXPECT_EQ(text_at(*status(), "waiting_for"), "room on the disk") << *status();
  // Each minute the agent looks at the disk again, for a moment between two
  // waits: a status that meets that moment is asked again.
  for (int tries = 0; tries < 3; ++tries) {
    ASSERT_EQ(at_terminal({"status"}, &screen), 0) << screen;
    if (screen.find(waits) != std::string::npos) break;
  }
  EXPECT_EQ(screen.find("waiting for room on the disk\r\n"), 0u) << screen;
  EXPECT_NE(screen.find(waits), std::string::npos) << screen;
  // Now that a pass failed for want of room there, the doctor says the
  // backup's disk is full, and that backups start again by themselves.
  ASSERT_EQ(at_terminal({"doctor"}, &screen), 0) << screen;
  EXPECT_NE(screen.find("!!  Backup disk: The disk that holds your backup folder, \"" +
                        store().string() +
                        "\", is full, so nothing more is being saved. Free up some space on it "
                        "and backups start again by themselves.\r\n"),
            std::string::npos)
      << screen;
  // Said there once: the Errors line doesn't say it again.
  EXPECT_EQ(screen.find(full_text()), std::string::npos) << screen;
  EXPECT_NE(screen.find("!!  Errors: Only the one with the backup disk, above.\r\n"),
            std::string::npos)
      << screen;

  // Room again: the agent saves within a minute or so, with no poke and no
  // change to start it.
  const uint64_t seq = seq_of(*status());
  fs::remove(disk() / "filler");
  EXPECT_TRUE(saved_past(seq, 240s)) << *status() << log();
  EXPECT_TRUE(last_error(*status()).empty()) << *status();
  stop(agent);
  // The pass that went through took back the note of the full disk: with
  // no agent, the doctor no longer calls it full.
  ASSERT_EQ(at_terminal({"doctor"}, &screen), 0) << screen;
  EXPECT_EQ(screen.find("is full"), std::string::npos) << screen;
}

// A small disk with room left after a good backup: the doctor doesn't call
// it full while passes go through, but says how much is free.
class SmallBackupDisk : public FullBackupDisk {
 protected:
  std::string disk_size() const override { return "64m"; }
};

TEST_F(SmallBackupDisk, ADiskWithRoomLeftIsLowNotFull) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  written(home() / "Documents/photo.bin", 4'000'000);
  const uint64_t seq = seq_of(*status());
  ASSERT_EQ(run_with_input(*user_, {"backup-now"}, "").status, 0);
  ASSERT_TRUE(saved_past(seq, 180s)) << *status() << log();
  ASSERT_TRUE(idle()) << log();

  std::string screen;
  ASSERT_EQ(at_terminal({"doctor"}, &screen), 0) << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex("!!  Backup disk: " + low_text() + "\r\n")))
      << screen;
  EXPECT_EQ(screen.find("is full"), std::string::npos) << screen;
  ASSERT_EQ(at_terminal({"status"}, &screen), 0) << screen;
  EXPECT_EQ(screen.find("idle"), 0u) << screen;
  stop(agent);
}

// Big enough for two 16 MB packs and not a third.
class FailedFirstBackup : public FullBackupDisk {
 protected:
  std::string disk_size() const override { return "40m"; }
};

TEST_F(FailedFirstBackup, APruneGivesBackWhatFailedPassesLeftOnceWhatFilledTheDiskIsGone) {
  // The first backup meets a file bigger than the disk: it saves what fits
  // and fails, with no snapshot.
  written(home() / "Documents/big.bin", 48'000'000);
  RunResult first = run_with_input(*user_, {"backup-now"}, "");
  ASSERT_EQ(first.status, 1) << first.err;
  EXPECT_NE(first.err.find("Error: " + full_text() + " This pass saved "), std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find("If what filled it is no longer in your folders, `ferrolune prune` "
                           "gives back what the passes that failed left."),
            std::string::npos)
      << first.err;

  // The person deletes the big file and adds a smaller one, which the
  // room the failed pass left can't hold either, though the room what it
  // saved takes up could.
  const auto space = fs::space(disk());
  ASSERT_GT(space.capacity - space.available, 16'000'000u);
  fs::remove(home() / "Documents/big.bin");
  written(home() / "Documents/photos.bin", space.available + 1'000'000, 8);
  RunResult again = run_with_input(*user_, {"backup-now"}, "");
  ASSERT_EQ(again.status, 1) << again.err;
  EXPECT_NE(again.err.find("`ferrolune prune` gives back"), std::string::npos) << again.err;

  // The prune gives back what the failed passes stored, and the backup
  // then fits.
  std::string screen;
  ASSERT_EQ(at_terminal({"prune"}, &screen), 0) << screen;
  EXPECT_NE(screen.find("Removed 0 snapshots and "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("and 0 packs"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("freed 0 KB"), std::string::npos) << screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  EXPECT_EQ(restored(home() / "Documents/photos.bin"), read(home() / "Documents/photos.bin"));

  // A file that can't fit, on a disk where failed passes left nothing to
  // give back: only room helps, on that disk or a bigger one, or less to
  // back up.
  // (So little room that not even the folder listings fit.)
  fill_leaving(40'000);
  written(home() / "Documents/more.bin", 4'000'000, 9);
  RunResult no_room = run_with_input(*user_, {"backup-now"}, "");
  ASSERT_EQ(no_room.status, 1) << no_room.err;
  EXPECT_NE(no_room.err.find("Nothing that failed passes left is there to give back: free up "
                             "some space on that disk, move the backup to a bigger disk or back "
                             "up fewer folders, and run the backup again."),
            std::string::npos)
      << no_room.err;
}

}  // namespace
}  // namespace ferrolune::testing
