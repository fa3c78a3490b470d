// What a foreground pass writes: its progress on standard error and its
// summary.
#include "cli/backup_now.h"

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
  // The repository is made before any fault is set, because `.value()` here needs a success and
  // the delay below would slow every put made after it.
  repo::Repo::Ref repo =
      repo::Repo::init(store, ferrolune::testing::copy_of(keys), dir / "state").value();
  // Slow enough for progress lines, and then storage refuses the pack.
  store->delay(Op::Put, std::chrono::milliseconds(600));
  store->answer(Op::Put, 403, "packs/");
  const backup::BackupConfig config({dir / "src"}, "host",
                                    excludes::Excludes(dir / "home", {}, {}, {}));
  for (bool json : {false, true}) {
    // Counts and control start anew for each mode, while the repository and the faults set on its
    // store carry over to the second pass.
    backup::Progress progress;
    control::Control control;
    ::testing::internal::CaptureStderr();
    Result<repo::Snapshot> r = show_backup_progress(*repo, config, control, progress, json);
    // The capture ends before the first ASSERT, since that returns on failure and would leave
    // standard error captured.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << json;
    if (json) {
      EXPECT_EQ(err, "") << json;
    } else {
      EXPECT_TRUE(err.starts_with("\r")) << err;
      // The trailing spaces wipe what a longer earlier line left behind, and the newline gives the
      // error a line of its own.
      EXPECT_TRUE(err.ends_with("   \n")) << err;
    }
  }
}

}  // namespace
}  // namespace ferrolune::main
