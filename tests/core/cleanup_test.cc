// What writes cut short leave behind: temporaries a day old go, from every
// folder of a local store when it is swept and from the state folder when a
// handle opens it; younger ones may belong to a write still running and
// stay, as does anything that isn't a plain temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/state_names.h"
#include "core/store/local.h"
#include "tests/core/repo/handle_fixture.h"
#include "tests/support/temp_dir.h"

namespace ferrolune {
namespace {

namespace fs = std::filesystem;

enum class Age { Fresh, Old };

// Gives the entry (not a link's target) a change time three days or an
// hour back.
void age(const fs::path& entry, Age a) {
  const auto when = platform::system_clock().wall() -
                    (a == Age::Old ? std::chrono::hours(72) : std::chrono::hours(1));
  const time_t t = std::chrono::system_clock::to_time_t(when);
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry;
}

struct Planted {
  std::string path;  // below the folder
  Age age;
  bool stays;
};

void plant_at(const fs::path& folder, const Planted& p) {
  fs::create_directories((folder / p.path).parent_path());
  std::ofstream(folder / p.path) << "left behind";
  age(folder / p.path, p.age);
}

void expect_left(const fs::path& folder, const std::vector<Planted>& planted) {
  for (const Planted& p : planted) {
    EXPECT_EQ(fs::exists(fs::symlink_status(folder / p.path)), p.stays) << p.path;
  }
}

TEST(StoreSweep, OldTemporariesGoFromEveryFolderAndNothingElseDoes) {
  testing::TempDir dir;
  const fs::path root = dir / "backup";
  const std::vector<Planted> planted = {
      {"config.tmp", Age::Old, false},
      {"config", Age::Old, true},
      {"index/0123.tmp", Age::Old, false},
      {"index/4567.tmp", Age::Fresh, true},
      {"leases/abc.tmp", Age::Old, false},
      {"snapshots/X.tmp", Age::Fresh, true},
      // Pack folders that no later pass writes into.
      {"packs/hot/20/20aa.tmp", Age::Old, false},
      {"packs/hot/20/20bb.tmp", Age::Fresh, true},
      {"packs/hot/20/20cc", Age::Old, true},
      {"packs/cold/ff/ffdd.tmp", Age::Old, false},
  };
  for (const Planted& p : planted) plant_at(root, p);
  // A folder with a temporary's name is not a temporary; neither is a link,
  // nor is anything a link leads to outside the store.
  fs::create_directories(root / "packs/old.tmp");
  age(root / "packs/old.tmp", Age::Old);
  plant_at(dir.path(), {"outside/elsewhere.tmp", Age::Old, true});
  fs::create_directory_symlink(dir / "outside", root / "packs/hot/linked");
  fs::create_symlink(dir / "outside/elsewhere.tmp", root / "index/link.tmp");
  age(root / "index/link.tmp", Age::Old);

  store::local::LocalStore(root).remove_stale_temporaries();

  expect_left(root, planted);
  EXPECT_TRUE(fs::is_directory(root / "packs/old.tmp"));
  EXPECT_TRUE(fs::is_symlink(root / "index/link.tmp"));
  EXPECT_TRUE(fs::exists(dir / "outside/elsewhere.tmp"));
}

// An unplugged drive: nothing to sweep, and nothing made.
TEST(StoreSweep, AMissingRootIsNoFailure) {
  testing::TempDir dir;
  store::local::LocalStore(dir / "unplugged").remove_stale_temporaries();
  EXPECT_FALSE(fs::exists(dir / "unplugged"));
}

using StateFolderOpening = repo::testing::HandleTest;

TEST_F(StateFolderOpening, RemovesItsOwnOldTemporaries) {
  const std::vector<Planted> planted = {
      {std::string(names::kSettingsTemporary), Age::Old, false},
      {names::temporary_for(names::note::kHighSeq), Age::Old, false},
      {names::temporary_for(names::mark::kFirstBackup), Age::Fresh, true},
      {std::string(names::kIndexTableTemp), Age::Old, false},
      {std::string(names::kHeldSegments) + "/" + std::string(32, 'a') + ".tmp", Age::Old, false},
      {std::string(names::kHeldSegments) + "/" + std::string(32, 'b') + ".tmp", Age::Fresh, true},
      // The program kept for going back is not the folder's own writing.
      {std::string(names::kPreviousVersion) + "/notes.tmp", Age::Old, true},
      {"unknown-file", Age::Old, true},
  };
  for (const Planted& p : planted) plant_at(state, p);

  reopen();

  expect_left(state, planted);
}

}  // namespace
}  // namespace ferrolune
