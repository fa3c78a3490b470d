// The consistent view on a real btrfs subvolume (an image loop-mounted in a
// mount namespace of the test's own): a file read through the view keeps the
// content it had when the view was taken, and nothing is left once the view
// is let go or, after a crash, once the folder is tidied.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/backup/consistent_view.h"
#include "tests/platform/consistent_support.h"
#include "tests/support/fs_image.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::consistent {
namespace {
namespace fs = std::filesystem;
using testing::eventually;
using testing::slurp;

dev_t device_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Runs `check` with a home subvolume on a btrfs image and the state folder in
// it; skips where the image cannot be mounted or the tools are missing.
void on_btrfs_home(const std::function<void(const fs::path& home, const fs::path& state)>& check) {
  if (testing::shell("command -v btrfs >/dev/null").status != 0) GTEST_SKIP() << "no btrfs program";
  testing::TempDir dir;
  fs::path mount = dir / "mnt";
  auto answer = testing::with_image_at("btrfs", mount, [&] {
    fs::path home = mount / "home";
    ASSERT_EQ(testing::shell("btrfs -q subvolume create " + home.string() + " 2>&1").status, 0);
    fs::create_directories(home / "state");
    check(home, home / "state");
  });
  if (!answer) GTEST_SKIP() << "can't mount a btrfs image here";
  EXPECT_TRUE(*answer);
}

TEST(BtrfsView, ReadsFilesAsTheyWereAndLeavesNothing) {
  on_btrfs_home([](const fs::path& home, const fs::path& state) {
    fs::create_directories(home / "docs");
    std::ofstream(home / "docs" / "notes.db") << "before";
    ASSERT_TRUE(can_take(state));
    auto view = View::take(state);
    ASSERT_TRUE(view) << view.error().full();
    EXPECT_EQ((*view)->device(), device_of(home));
    EXPECT_FALSE(can_take(state));

    std::ofstream(home / "docs" / "notes.db") << "after, and longer";
    auto mapped = (*view)->map(home / "docs" / "notes.db", device_of(home / "docs" / "notes.db"));
    ASSERT_TRUE(mapped);
    EXPECT_EQ(*mapped, state / "snapshot" / "docs" / "notes.db");
    EXPECT_EQ(slurp(*mapped), "before");
    EXPECT_FALSE(std::ofstream(*mapped, std::ios::app) << "x");  // read-only

    view->reset();
    EXPECT_TRUE(eventually([&] { return !fs::exists(state / "snapshot-held"); }));
    EXPECT_FALSE(fs::exists(state / "snapshot"));
    EXPECT_TRUE(can_take(state));
  });
}

// The program died after asking for a snapshot and before learning its date.
TEST(BtrfsView, TidySweepsASnapshotWhoseDateWasNeverLearnt) {
  on_btrfs_home([](const fs::path& home, const fs::path& state) {
    Tools real = Tools::system();
    uint64_t requested = real.clock->unix_seconds() - 5;
    std::ofstream(state / "snapshot-held") << "taking " << requested;
    auto made = real.snapshots->make(state, state / "snapshot", kMakeLimit);
    ASSERT_TRUE(made && made->date) << (made ? made->complaint : made.error().full());
    ASSERT_TRUE(fs::exists(state / "snapshot" / "state"));

    auto clock = std::make_shared<platform::FakeClock>(static_cast<int64_t>(requested + 5));
    auto sleeper = std::make_shared<platform::FakeSleeper>(*clock);
    Tools tools{.snapshots = real.snapshots,
                .clock = clock,
                .sleeper = sleeper,
                .detach = [](std::function<void()> work) { work(); }};
    ASSERT_TRUE(tidy(state, tools));
    EXPECT_EQ(sleeper->slept(), std::chrono::seconds(595));
    EXPECT_FALSE(fs::exists(state / "snapshot"));
    EXPECT_FALSE(fs::exists(state / "snapshot-held"));
    EXPECT_TRUE(fs::is_directory(state / "clones"));
    (void)home;
  });
}

}  // namespace
}  // namespace ferrolune::consistent
