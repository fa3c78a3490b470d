// Cleaning up after consistent views: the marker's states at opening and at
// uninstall, which snapshot dates a sweep takes, and the deadline runner.
#include "platform/consistent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/deadline_run.h"
#include "platform/mountinfo.h"
#include "tests/platform/consistent_support.h"
#include "tests/support/private_mount.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::consistent {
namespace {
namespace fs = std::filesystem;
using testing::slurp;
using testing::FakeSetup;
using testing::TempDir;

using testing::kNow;

// Makes the missing parent folders first, so a test can name a file several levels down. The
// stream is a temporary that closes at the end of the statement, so the text is in the file before
// the caller goes on.
void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Spaces, a plus sign and trailing white space around the number are tolerated, while the prefix
// must match in case. The two long numbers are the largest 64-bit value and one more, which must
// give nothing instead of wrapping to 0.
TEST(Marker, TakingTimes) {
  struct Case {
    std::string_view marker;
    std::optional<uint64_t> time;
  } cases[] = {
      {"taking 1780000000", 1780000000},
      {"taking +12", 12},
      {"taking  42 \n", 42},
      {"taking 18446744073709551615", UINT64_MAX},
      {"taking 18446744073709551616", std::nullopt},
      {"taking ", std::nullopt},
      {"taking abc", std::nullopt},
      {"taking -3", std::nullopt},
      {"Taking 12", std::nullopt},
      {"2026-12-10-190501", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_taking(c.marker), c.time) << c.marker;
}

// The window is closed at both ends: the second of the request and the one 600 seconds later are
// in, one second outside either is out. The misshapen rows start from a date inside the window, so
// only their form can get them refused.
TEST(Sweep, TakesOnlyDatesInTheTenMinutesAfterTheRequest) {
  struct Case {
    std::string date;
    bool taken;
  } cases[] = {
      {snapshot_date(kNow), true},
      {snapshot_date(kNow + 300), true},
      {snapshot_date(kNow + 600), true},
      {snapshot_date(kNow + 601), false},
      {snapshot_date(kNow - 1), false},
      {snapshot_date(kNow) + "0", false},               // another length
      {snapshot_date(kNow).replace(11, 1, "a"), false},  // a letter
      {snapshot_date(kNow).replace(4, 1, " "), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(in_sweep_window(c.date, kNow), c.taken) << c.date;
  // Four digits of year, two each of month and day, six of time and three hyphens, as in
  // 2026-12-10-190501. The altered rows above rely on this layout: index 4 is the first hyphen and
  // index 11 the first digit of the time.
  EXPECT_EQ(snapshot_date(kNow).size(), 17u);
}

TEST(SnapshotTool, UsersMayDeleteWhereTheHoldingMountAllowsIt) {
  // The option is the file system's: it shows among the superblock's
  // options, and a mount's own options never carry it.
  const std::vector<platform::MountEntry> table = platform::parse_mountinfo(
      "1 0 254:1 / / rw,relatime - ext4 /dev/vda1 rw\n"
      "2 1 0:30 /@home /home rw,relatime - btrfs /dev/vdb rw,user_subvol_rm_allowed,subvol=/@home\n"
      "3 2 0:30 /@shared /home/shared\\040space rw,relatime - btrfs /dev/vdb rw,subvol=/@shared\n"
      "4 1 0:31 / /srv rw - btrfs /dev/vdc rw,user_subvol_rm_allowed\n"
      "5 4 254:4 / /srv rw - xfs /dev/vdd rw\n"
      "6 1 0:32 / /data rw,user_subvol_rm_allowed - btrfs /dev/vde rw\n");
  struct Case {
    fs::path top;
    bool allowed;
  } cases[] = {
      {"/home/me", true},
      {"/home", true},
      {"/home/shared space/me", false},  // a mount point with an escaped space
      {"/home/shared", true},            // no component prefix of that mount
      {"/srv/data", false},              // mounted over by another file system
      {"/var", false},
      {"/data/me", false},  // only among the mount's own options
  };
  // Each path is judged by the one mount that holds it. /var falls to the ext4 root, and /srv/data
  // to the xfs on top, although the btrfs beneath it carries the option.
  for (const Case& c : cases) EXPECT_EQ(users_may_delete_in(table, c.top), c.allowed) << c.top;
}

// Opening after an earlier run, by what the marker says and what sits at the
// snapshot's place.
TEST(Tidy, FinishesWhatTheMarkerSaysWasLeftUndone) {
  // `waited` is the total that tidy must ask of the fake sleeper. The young request is 100 seconds
  // old, so 600 - 100 = 500 seconds remain until no further snapshot can fall into its window.
  struct Case {
    std::string name;
    std::optional<std::string> marker;
    std::optional<std::string> snapshot;
    bool deleted;
    std::chrono::seconds waited;
  } cases[] = {
      {"old request: swept at once", fmt::format("taking {}", kNow - 700), snapshot_date(kNow - 690), true, {}},
      {"young request: swept once ten minutes have passed", fmt::format("taking {}", kNow - 100),
       snapshot_date(kNow - 95), true, std::chrono::seconds(500)},
      {"request whose snapshot came later than ten minutes", fmt::format("taking {}", kNow - 2000),
       snapshot_date(kNow - 1000), false, {}},
      {"dated marker", snapshot_date(kNow - 50), snapshot_date(kNow - 50), true, {}},
      {"dated marker naming another snapshot", snapshot_date(kNow - 50), snapshot_date(kNow - 40), false, {}},
      {"taking and letters: a date that names nothing", "taking soon", snapshot_date(kNow - 40), false, {}},
      {"a snapshot no marker names", std::nullopt, snapshot_date(kNow - 40), true, {}},
      {"nothing left", std::nullopt, std::nullopt, false, {}},
  };
  // A new setup for each case keeps the tool's deletions and the sleeper's total from carrying
  // over into the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSetup f(kNow);
    f.tool->place(c.snapshot);
    if (c.marker) write(f.dir / "snapshot-held", *c.marker);
    ASSERT_TRUE(tidy(f.dir.path(), f.tools()));
    EXPECT_EQ(!f.tool->removed().empty(), c.deleted);
    // A snapshot that tidy does not delete must still be at its place. In the third case it is
    // dated 1000 seconds after the request, outside the 600 that a sweep takes, so it stays.
    EXPECT_EQ(f.tool->present().has_value(), c.snapshot && !c.deleted);
    EXPECT_EQ(f.sleeper->slept(), c.waited);
    // The marker goes in each of these cases, also where the snapshot is spared.
    EXPECT_FALSE(fs::exists(f.dir / "snapshot-held"));
  }
}

// The two bytes are not valid UTF-8. Such a marker must not be treated like a missing one, since
// without a marker the snapshot at the place would be deleted; tidy succeeds and touches neither.
TEST(Tidy, LeavesAMarkerThatIsNoText) {
  FakeSetup f(kNow);
  f.tool->place(snapshot_date(kNow));
  write(f.dir / "snapshot-held", "\xff\xfe");
  ASSERT_TRUE(tidy(f.dir.path(), f.tools()));
  EXPECT_TRUE(fs::exists(f.dir / "snapshot-held"));
  EXPECT_TRUE(f.tool->removed().empty());
}

// The fake tool has no snapshot here, so the folder at the snapshot's place is a plain one and
// goes with all it holds. The clones folder loses its contents but must exist afterwards, and its
// neighbour in the state folder stays.
TEST(Tidy, EmptiesClonesAndClearsAnOrdinaryLeftover) {
  FakeSetup f(kNow);
  const TempDir& dir = f.dir;
  write(dir / "clones" / "0123", "old clone");
  write(dir / "snapshot" / "Users" / "me" / "file", "left by a run");
  write(dir / "cache" / "kept", "x");
  auto tools = f.tools();
  ASSERT_TRUE(tidy(dir.path(), tools));
  EXPECT_FALSE(fs::exists(dir / "snapshot"));
  EXPECT_TRUE(fs::is_directory(dir / "clones"));
  EXPECT_TRUE(fs::is_empty(dir / "clones"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "clones").c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits too, so the whole mode has to be 0700, open to
  // the owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::exists(dir / "cache" / "kept"));
  // A second run finds no snapshot folder and an empty clones folder, and must succeed all the
  // same.
  EXPECT_TRUE(tidy(dir.path(), tools));
}

TEST(Tidy, FailsWhenClonesCannotBeMadeAgain) {
  FakeSetup f(kNow);
  const TempDir& dir = f.dir;
  auto tools = f.tools();
  // A file in the way of the folder: it is removed and the folder made.
  write(dir / "clones", "a file");
  EXPECT_TRUE(tidy(dir.path(), tools));
  EXPECT_TRUE(fs::is_directory(dir / "clones"));
  // A volume mounted there cannot be removed: tidy says so.
  auto refused = testing::with_tmpfs_at(dir / "clones", [&] {
    // The lambda hands its verdict back as a bool, checked after the mount is done with. An empty
    // answer means that nothing could be mounted, which skips the test instead of failing it.
    auto r = tidy(dir.path(), tools);
    return !r.has_value() && r.error().message().find("could not be emptied") != std::string::npos;
  });
  if (!refused) GTEST_SKIP() << "can't mount here";
  EXPECT_TRUE(*refused);
}

TEST(LetGoForGood, DeletesOurSnapshotAndRefusesWhileSomethingIsMounted) {
  FakeSetup f(kNow);
  const TempDir& dir = f.dir;
  const auto& tool = f.tool;
  tool->place(snapshot_date(kNow));
  auto tools = f.tools();
  fs::create_directory(dir / "snapshot");  // an ordinary empty folder: no refusal
  EXPECT_TRUE(let_go_for_good(dir.path(), tools));
  // No marker was written, so the deletion rests on the snapshot's presence alone.
  EXPECT_EQ(tool->removed().size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "snapshot"));

  // The first call removed the folder, and the mount needs it as its mount point.
  fs::create_directory(dir / "snapshot");
  auto refused = testing::with_tmpfs_at(dir / "snapshot", [&] {
    // Stands for data that a recursive removal would destroy. It must outlive the refused call, so
    // the check for a mount has to come before any deletion.
    std::ofstream(dir / "snapshot" / "user file") << "precious";
    auto r = let_go_for_good(dir.path(), tools);
    return !r.has_value() &&
           r.error().message() == fmt::format("a local snapshot is still mounted at {}, so nothing was "
                                              "removed. Restart this computer and try again",
                                              (dir / "snapshot").string()) &&
           fs::exists(dir / "snapshot" / "user file");
  });
  if (!refused) GTEST_SKIP() << "can't mount here";
  EXPECT_TRUE(*refused);
}

TEST(DeadlineRun, GivesWhatAnEndedProgramPrinted) {
  // A non-zero exit is still a completed run: it comes back as a value with its status, not as an
  // error, and the two streams are kept apart.
  std::vector<std::string> args = {"-c", "printf out; printf err >&2; exit 3"};
  auto run = platform::run_with_deadline("/bin/sh", args, std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error().full();
  EXPECT_EQ(run->status, 3);
  EXPECT_EQ(as_text(run->out), "out");
  EXPECT_EQ(as_text(run->err), "err");

  // More than a pipe holds does not block the program.
  args = {"-c", "head -c 1000000 /dev/zero"};
  run = platform::run_with_deadline("/bin/sh", args, std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error().full();
  // The output has to be drained while the program runs. A runner that first waited for the end
  // would leave `head` stuck on a full pipe, 64 KiB by default on Linux, until the deadline.
  EXPECT_EQ(run->out.size(), 1'000'000u);

  // A program that can't be started is an error with its errno, unlike one that ran and ended
  // badly.
  auto missing = platform::run_with_deadline("/nonexistent/tool", {}, std::chrono::seconds(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(os_code(missing.error()), ENOENT);
}

TEST(DeadlineRun, KillsAHungProgramAndReapsIt) {
  TempDir dir;
  fs::path pid_file = dir / "pid";
  // `exec` replaces the shell without changing its process id, so the id written to the file is
  // that of the sleeping program itself.
  std::vector<std::string> args = {"-c", "echo $$ > " + pid_file.string() + "; exec sleep 60"};
  auto started = std::chrono::steady_clock::now();
  auto run = platform::run_with_deadline("/bin/sh", args, std::chrono::milliseconds(300));
  ASSERT_FALSE(run);
  EXPECT_EQ(os_code(run.error()), ETIMEDOUT);
  // Half of the 60 seconds the program would sleep: enough to show it was cut short, with ample
  // room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  pid_t pid = std::stoi(slurp(pid_file));
  // A zombie would still answer a signal; a reaped child is gone.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace ferrolune::consistent
