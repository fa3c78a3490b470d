/*
 * Exercises the upkeep of the state folder on real files: taking its lock, emptying the pack
 * cache, narrowing file modes and tidying up after local snapshots. Each test builds a folder in a
 * temporary directory, runs one operation and checks both what changed and what had to stay. Files
 * next to the targets, links that lead out of the folder and a mounted volume mark the limits of
 * what each operation may touch. Reclaiming the cache without an open repository takes the same
 * lock that the first tests check.
 */
#include "core/repo/state_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "platform/consistent.h"
#include "tests/support/files.h"
#include "tests/support/private_mount.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::repo {
namespace {
namespace fs = std::filesystem;
using testing::mode_of;
using testing::TempDir;

// The mode is set by a separate chmod because the process's umask can take bits away when a file
// is created, but does not affect chmod.
void make_file_of_mode(const fs::path& p, size_t size, mode_t mode = 0600) {
  testing::make_file(p, size);
  ::chmod(p.c_str(), mode);
}

const std::string kPack = "00112233445566778899aabbccddeeff";
const std::string kOtherPack = "ffeeddccbbaa99887766554433221100";

// Taking the lock also creates the missing folders, closed to other users. A second holder gets an
// error of its own kind, ForGood with the reason LockHeld, which callers can tell from other
// failures.
TEST(Lock, SecondHolderIsRefusedForGoodUntilTheFirstLetsGo) {
  TempDir dir;
  fs::path folder = dir / "Application Support" / "Ferrolune";
  auto first = lock(folder);
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(mode_of(folder), 0700);
  EXPECT_EQ(mode_of(folder / "repo.lock"), 0600);

  // flock conflicts between open file descriptions even in one process.
  auto second = lock(folder);
  ASSERT_FALSE(second);
  ASSERT_TRUE(second.error().is<ForGood>());
  EXPECT_EQ(second.error().root_as<ForGood>()->reason, ForGood::Reason::LockHeld);
  EXPECT_EQ(second.error().message(),
            "another Ferrolune process is using this backup. Try again when it's done");

  { LockFile gone = std::move(*first); }
  EXPECT_TRUE(lock(folder));
  EXPECT_TRUE(fs::exists(folder / "repo.lock"));
}

TEST(Lock, OtherFailuresSayWhatWasBeingDone) {
  TempDir dir;
  make_file_of_mode(dir / "file", 1);
  fs::create_directory_symlink(dir / "loop", dir / "loop");
  // Three ways in which the folder cannot be made: its parent is a plain file, its parent's name
  // is 300 characters long, and its parent is a link to itself. None of them is ForGood, which
  // would tell the user that another process holds the lock.
  for (const fs::path& folder : {dir / "file" / "state", dir / std::string(300, 'n') / "state",
                                 dir / "loop" / "state"}) {
    // Cut to eight characters, as one of the names has 300.
    SCOPED_TRACE(folder.parent_path().filename().string().substr(0, 8));
    auto r = lock(folder);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().is<ForGood>());
    EXPECT_EQ(r.error().message(), "locking this backup");
    EXPECT_TRUE(r.error().has<OsError>());
  }
}

// What counts as freed is the space the files take on disk, not their length: with blocks of 4096
// bytes, a file of 5000 would count as 8192. The sizes are therefore read before clearing, while
// the files still exist.
TEST(ClearCache, DeletesUnkeptPacksOnlyAndCountsTheirBlocks) {
  TempDir dir;
  fs::path cache = dir / "cache";
  make_file_of_mode(cache / kPack, 10'000);
  make_file_of_mode(cache / kOtherPack, 5'000);
  make_file_of_mode(cache / "ABCDEF0123456789ABCDEF0123456789", 3'000);  // upper case is a pack id too
  make_file_of_mode(cache / "notes.txt", 4'000);
  make_file_of_mode(cache / (kPack + ".tmp"), 4'000);
  make_file_of_mode(cache / "0011", 4'000);
  struct stat st {};
  ASSERT_EQ(::stat((cache / kOtherPack).c_str(), &st), 0);
  const uint64_t other_size = static_cast<uint64_t>(st.st_blocks) * 512;
  ASSERT_EQ(::stat((cache / "ABCDEF0123456789ABCDEF0123456789").c_str(), &st), 0);
  const uint64_t upper_size = static_cast<uint64_t>(st.st_blocks) * 512;

  // The function gets the state folder and finds `cache` inside it. Files whose names are not pack
  // ids stay although the set does not list them.
  uint64_t freed = clear_cache_except(dir.path(), {*hex::decode_id(kPack)});
  EXPECT_EQ(freed, other_size + upper_size);
  EXPECT_TRUE(fs::exists(cache / kPack));
  EXPECT_FALSE(fs::exists(cache / kOtherPack));
  EXPECT_TRUE(fs::exists(cache / "notes.txt"));
  EXPECT_TRUE(fs::exists(cache / (kPack + ".tmp")));
  EXPECT_TRUE(fs::exists(cache / "0011"));

  // A folder that does not exist counts as nothing freed.
  EXPECT_EQ(clear_cache_except(dir / "nowhere", {}), 0u);
}

TEST(ClearCache, ReclaimingUnopenedTakesTheLock) {
  TempDir dir;
  make_file_of_mode(dir / "cache" / kPack, 10'000);
  auto held = lock(dir.path());
  ASSERT_TRUE(held);
  // While the lock is held, the call fails before deleting anything, since the holder may be using
  // these packs.
  auto refused = reclaim_unopened(dir.path());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<ForGood>());
  EXPECT_TRUE(fs::exists(dir / "cache" / kPack));

  { LockFile gone = std::move(*held); }
  auto freed = reclaim_unopened(dir.path());
  ASSERT_TRUE(freed);
  EXPECT_GT(*freed, 0u);
  EXPECT_FALSE(fs::exists(dir / "cache" / kPack));
  EXPECT_TRUE(lock(dir.path()));  // and let the lock go again
}

// Files end up as 0600 and folders as 0700, so `runnable` loses its execute bits too. Two places
// keep their modes: the `snapshot` tree, and the earlier program under `update/previous-version`,
// which must stay executable. The rest of `update` is narrowed like other folders.
TEST(TightenModes, ClosesOurFilesAndLeavesSnapshotsAlone) {
  TempDir dir;
  fs::path folder = dir / "state";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  make_file_of_mode(folder / "computer", 1, 0644);
  make_file_of_mode(folder / "private", 1, 0600);
  make_file_of_mode(folder / "runnable", 1, 0750);
  make_file_of_mode(folder / "logs" / "ferrolune.log", 1, 0640);
  ::chmod((folder / "logs").c_str(), 0755);
  make_file_of_mode(folder / "snapshot" / "Users" / "file", 1, 0644);
  ::chmod((folder / "snapshot").c_str(), 0755);
  make_file_of_mode(folder / "update" / "previous-version" / "app", 1, 0755);
  make_file_of_mode(folder / "update" / "record", 1, 0644);
  TempDir elsewhere;
  make_file_of_mode(elsewhere / "shared", 1, 0644);
  // chmod follows links, so narrowing this entry by its path would change a file outside the
  // folder.
  fs::create_symlink(elsewhere / "shared", folder / "link");

  tighten_modes(folder);
  EXPECT_EQ(mode_of(folder), 0700);
  EXPECT_EQ(mode_of(folder / "computer"), 0600);
  EXPECT_EQ(mode_of(folder / "private"), 0600);
  EXPECT_EQ(mode_of(folder / "runnable"), 0600);
  EXPECT_EQ(mode_of(folder / "logs"), 0700);
  EXPECT_EQ(mode_of(folder / "logs" / "ferrolune.log"), 0600);
  EXPECT_EQ(mode_of(folder / "snapshot"), 0755);
  EXPECT_EQ(mode_of(folder / "snapshot" / "Users" / "file"), 0644);
  EXPECT_EQ(mode_of(folder / "update"), 0700);
  EXPECT_EQ(mode_of(folder / "update" / "record"), 0600);
  EXPECT_EQ(mode_of(folder / "update" / "previous-version" / "app"), 0755);
  EXPECT_EQ(mode_of(elsewhere / "shared"), 0644);  // a link is never followed

  tighten_modes(dir / "missing");  // nothing to do, nothing reported
}

// The `snapshot` tree and its marker go entirely, while `clones` is only emptied and stays as a
// folder. The cache, the lock file and other state are not touched.
TEST(Tidy, ClearsWhatLocalSnapshotsLeftAndNothingElse) {
  TempDir dir;
  fs::path folder = dir.path();
  make_file_of_mode(folder / "snapshot" / "Users" / "me" / "file", 10);
  make_file_of_mode(folder / "snapshot-held", 10);
  make_file_of_mode(folder / "clones" / "1", 10);
  make_file_of_mode(folder / "cache" / kPack, 10);
  make_file_of_mode(folder / "computer", 10);
  make_file_of_mode(folder / "repo.lock", 0);
  TempDir elsewhere;
  make_file_of_mode(elsewhere / "kept", 1);
  fs::create_directory_symlink(elsewhere.path(), folder / "clones" / "link");

  // The marker's snapshot is deleted (and the marker removed) at once here,
  // not on a thread of its own.
  consistent::Tools tools = consistent::Tools::system();
  tools.detach = [](std::function<void()> work) { work(); };
  ASSERT_TRUE(consistent::tidy(folder, tools));
  EXPECT_FALSE(fs::exists(folder / "snapshot"));
  EXPECT_FALSE(fs::exists(folder / "snapshot-held"));
  EXPECT_TRUE(fs::is_directory(folder / "clones"));
  EXPECT_TRUE(fs::is_empty(folder / "clones"));
  EXPECT_TRUE(fs::exists(folder / "cache" / kPack));
  EXPECT_TRUE(fs::exists(folder / "computer"));
  EXPECT_TRUE(fs::exists(folder / "repo.lock"));
  EXPECT_TRUE(fs::exists(elsewhere / "kept"));  // a link is removed, never followed
  // A second run finds nothing left to clear and still succeeds.
  EXPECT_TRUE(consistent::tidy(folder, tools));
}

TEST(Tidy, NeverEntersAVolumeMountedInTheStateFolder) {
  TempDir dir;
  fs::path folder = dir.path();
  fs::create_directory(folder / "snapshot");
  // The file is checked inside the callback, while the volume is still mounted. An empty result
  // means that the mount could not be made, which skips the test; a false one means that tidy
  // failed or the file is gone.
  auto kept = testing::with_tmpfs_at(folder / "snapshot", [&] {
    std::ofstream(folder / "snapshot" / "user file") << "precious";
    return consistent::tidy(folder).has_value() && fs::exists(folder / "snapshot" / "user file");
  });
  if (!kept) GTEST_SKIP() << "can't mount here";
  EXPECT_TRUE(*kept);
}

}  // namespace
}  // namespace ferrolune::repo
