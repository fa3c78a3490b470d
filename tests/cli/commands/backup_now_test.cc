// What a foreground pass writes: its progress on standard error and its
// summary.
#include "cli/commands/backup_now.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/store/local.h"
#include "tests/support/faulty_store.h"
#include "tests/support/key_copy.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::main {
namespace {

namespace fs = std::filesystem;
using ferrolune::testing::Op;

TEST(ShowBackupProgress, AFailedPassEndsItsProgressLineBeforeTheErrorComes) {
  ferrolune::testing::TempDir dir;
  fs::create_directories(dir / "backup");
  fs::create_directories(dir / "src");
  std::ofstream(dir / "src" / "a") << "some bytes";
  auto store = std::make_shared<ferrolune::testing::FaultyStore>(
      store::local::open(dir / "backup", false));
  keys::Keys keys = keys::Keys::generate();
  repo::Repo::Ref repo =
      repo::Repo::init(store, ferrolune::testing::copy_of(keys), dir / "state").value();
  // Slow enough for progress lines, and then storage refuses the pack.
  store->delay(Op::Put, std::chrono::milliseconds(600));
  // Both passes below meet this refusal, so neither saves anything that would let the other
  // succeed.
  store->answer(Op::Put, 403, "packs/");
  const backup::BackupConfig config({dir / "src"}, "host",
                                    excludes::Excludes(dir / "home", {}, {}, {}));
  for (bool json : {false, true}) {
    backup::Progress progress;
    control::Control control;
    ::testing::internal::CaptureStderr();
    Result<repo::Snapshot> r = show_backup_progress(*repo, config, control, progress, json);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << json;
    if (json) {
      // With json set, standard error has to stay empty even though the pass is slow enough to
      // draw progress.
      EXPECT_EQ(err, "") << json;
    } else {
      // A carriage return at the front means the line is redrawn in place, so without the closing
      // newline an error would be printed onto it.
      EXPECT_TRUE(err.starts_with("\r")) << err;
      EXPECT_TRUE(err.ends_with("   \n")) << err;
    }
  }
}

TEST(BackupSummary, FilesThatKeptChangingAreNamedWithWhatBefellThem) {
  // Sizes go by thousands: the 5'000 and 1'000 bytes set below read as 5 KB and 1 KB.
  const std::string done = "Done in 1.5s. 2 files, 5 KB protected, 1 KB new.\n";
  const std::string changing_note =
      "kept changing while it was read, so the last whole version stays. It'll be tried again";
  const std::string locked = "its permissions don't let Ferrolune read it";
  // A path too long to read on one line keeps its start and its end.
  const std::string deep = "/home/ann/" + std::string(300, 'x') + "/end.txt";
  // The path has 10 + 300 + 8 = 318 characters and is shown in 100: the first 39, the ellipsis,
  // and the last 60. The ellipsis counts as one character here, though it takes three bytes in
  // UTF-8.
  const std::string deep_shown =
      "/home/ann/" + std::string(29, 'x') + "\u2026" + std::string(52, 'x') + "/end.txt";
  struct Case {
    std::string_view what;
    std::vector<std::string> unreadable;
    std::vector<std::string> changing;
    std::string said;
  } cases[] = {
      {"nothing amiss", {}, {}, done},
      {"one file kept changing",
       {},
       {"/home/ann/log.txt"},
       done + "  /home/ann/log.txt: " + changing_note + "\n"},
      {"one unreadable, two kept changing",
       {"/home/ann/locked"},
       {"/home/ann/a.db", "/home/ann/b.db"},
       done +
           "1 file or folder couldn't be read, so the backup keeps any earlier versions of it. "
           "The next full walk tries again: run `ferrolune backup-now --full`, or wait for the "
           "weekly one.\n"
           "  /home/ann/locked: " + locked + "\n"
           "  /home/ann/a.db: " + changing_note + "\n"
           "  /home/ann/b.db: " + changing_note + "\n"},
      {"a long path",
       {},
       {deep},
       done + "  " + deep_shown + ": " + changing_note + "\n"},
  };
  for (const Case& c : cases) {
    backup::Progress progress;
    repo::Snapshot snapshot;
    snapshot.stats.files = 2;
    snapshot.stats.bytes = 5'000;
    snapshot.stats.new_bytes = 1'000;
    // Files that kept changing count as errors too, yet the summary mustn't call them unreadable.
    // With one locked and two changing this is 3, and the text still says that 1 file or folder
    // couldn't be read. With one changing file alone that sentence is absent.
    snapshot.stats.errors = c.unreadable.size() + c.changing.size();
    for (const std::string& path : c.unreadable) progress.unreadable(path, locked);
    for (const std::string& path : c.changing) progress.changing(path, changing_note);
    EXPECT_EQ(backup_summary(snapshot, 1.5, progress), c.said) << c.what;
  }
}

}  // namespace
}  // namespace ferrolune::main
