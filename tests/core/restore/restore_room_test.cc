// Restores onto a small disk of their own (a 16 MB tmpfs, in a child
// process with mounts of its own): one that can't fit is refused before
// anything is written, while files already in place count for nothing and
// files it replaces give their room back; and when the disk fills while a
// restore writes, the file that didn't fit leaves no temporary behind and
// what was at its name stays as it was.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "base/error_kinds.h"
#include "base/sizes.h"
#include "base/sync_point.h"
#include "core/restore/restore.h"
#include "tests/core/restore/saved_tree.h"
#include "tests/support/private_mount.h"

namespace ferrolune::restore {
namespace {
using testing::leftovers_under;
using testing::random_text;
using testing::read_all;
using testing::SavedBackup;
namespace fs = std::filesystem;

class NoRoom : public SavedBackup {
 protected:
  Result<Outcome> run(const repo::Snapshot& s, const fs::path& out) {
    control::Control control;
    RestoreProgress progress;
    return restore(*repo, s, std::nullopt, out, control, progress);
  }
  // Takes up all but `left` bytes of the disk at `disk`.
  static void fill(const fs::path& disk, uint64_t left) {
    const uint64_t available = fs::space(disk).available;
    ASSERT_GT(available, left);
    std::ofstream(disk / "filler", std::ios::binary) << std::string(available - left, 'x');
  }
  fs::path mount = dir / "m";
};

TEST_F(NoRoom, RefusedUpFrontUnlessWhatItWritesFits) {
  const fs::path src = dir / "src";
  fs::create_directories(src);
  std::map<std::string, std::string> saved;
  for (const char* name : {"a", "b", "c"}) {
    saved[name] = random_text(3'000'000);
    std::ofstream(src / name, std::ios::binary) << saved[name];
  }
  repo::Snapshot s = save(src);
  fs::create_directories(mount);
  auto r = ferrolune::testing::with_tmpfs_at(mount, [&] {
    const fs::path out = mount / "out";
    const fs::path files = out / src.relative_path();
    const Done restored{3, 9'000'000, 0, 0};
    Result<Outcome> first = run(s, out);
    EXPECT_TRUE(first && *first == Outcome(restored)) << (first ? "" : first.error().full());
    // Run again, it writes nothing, though the disk has less room than the
    // whole restore takes.
    EXPECT_LT(fs::space(mount).available, 9'000'000u);
    Result<Outcome> again = run(s, out);
    EXPECT_TRUE(again && *again == Outcome(Done{3, 9'000'000, 0, 0, 0, 3, 9'000'000}))
        << (again ? "" : again.error().full());
    // A file changed there needs no more room than it takes already.
    std::ofstream(files / "c", std::ios::binary) << random_text(3'000'000);
    Result<Outcome> replacing = run(s, out);
    EXPECT_TRUE(replacing && *replacing == Outcome(Done{3, 9'000'000, 0, 1, 0, 2, 6'000'000}))
        << (replacing ? "" : replacing.error().full());
    EXPECT_EQ(read_all(files / "c"), saved["c"]);

    // Somewhere new it would take three whole files: refused, and nothing
    // is made.
    const uint64_t free = fs::space(mount).available;
    Result<Outcome> elsewhere = run(s, mount / "other");
    EXPECT_FALSE(elsewhere);
    if (!elsewhere) {
      EXPECT_EQ(elsewhere.error().full(),
                fmt::format("there isn't room for this restore: it needs {}, and the disk that "
                            "holds {} has {} free. Free up some space there, or restore "
                            "somewhere else",
                            sizes::format_size(3 * 3'002'368), (mount / "other").string(),
                            sizes::format_size(free)));
    }
    EXPECT_FALSE(fs::exists(mount / "other"));
    return !::testing::Test::HasFailure();
  });
  if (!r) GTEST_SKIP() << "a tmpfs can't be mounted here";
  EXPECT_TRUE(*r);
}

// The disk fills between the check and the writing. Files of one piece and
// of several are written by different paths, as are new names and names
// taken already.
class FillingUp : public NoRoom {
 protected:
  struct Case {
    std::string name;
    uint32_t chunk;
    bool replacing;
  };

  // Restores the file saved in `s` into a folder of the disk named after
  // the case, filling the disk once the restore has checked its room, and
  // then again with room.
  void fill_while_writing(const Case& c, const repo::Snapshot& s) {
    SCOPED_TRACE(c.name);
    const fs::path out = mount / c.name;
    const fs::path file = out / (dir / c.name / "f").relative_path();
    fs::create_directories(file.parent_path());
    if (c.replacing) std::ofstream(file) << "what was there";

    uint64_t left = 0;
    Result<Outcome> full = [&] {
      SyncPoints points;
      points.on("restore.room_checked", [&] {
        fill(mount, 64 << 10);
        left = fs::space(mount).available;
      });
      return run(s, out);
    }();
    ASSERT_FALSE(full);
    const Incomplete* incomplete = full.error().root_as<Incomplete>();
    ASSERT_NE(incomplete, nullptr) << full.error().full();
    ASSERT_EQ(incomplete->failed.size(), 1u);
    EXPECT_EQ(incomplete->failed[0].first, file.string());
    EXPECT_NE(incomplete->failed[0].second.find("the disk that holds " + out.string() + " is full"),
              std::string::npos)
        << incomplete->failed[0].second;
    EXPECT_EQ(leftovers_under(out), std::vector<std::string>{});
    EXPECT_EQ(fs::space(mount).available, left) << "the failed file still holds room";
    if (c.replacing) {
      EXPECT_EQ(read_all(file), "what was there");
    }

    fs::remove(mount / "filler");
    Result<Outcome> roomy = run(s, out);
    EXPECT_TRUE(roomy && *roomy == Outcome(Done{1, content.size(), 0, c.replacing ? 1u : 0u}))
        << (roomy ? "" : roomy.error().full());
    EXPECT_EQ(read_all(file), content);
  }

  const std::string content = random_text(2'000'000);
};

TEST_F(FillingUp, ADiskThatFillsWhileWritingKeepsNoTemporary) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out of this build";
  const Case cases[] = {
      {"one-piece-new", 4 << 20, false},
      {"one-piece-replacing", 4 << 20, true},
      {"pieces-new", 256 << 10, false},
      {"pieces-replacing", 256 << 10, true},
  };
  std::vector<repo::Snapshot> snapshots;
  for (const Case& c : cases) {
    const fs::path src = dir / c.name;
    fs::create_directories(src);
    std::ofstream(src / "f", std::ios::binary) << content;
    snapshots.push_back(save(src, {.chunk = c.chunk}));
  }
  fs::create_directories(mount);
  auto r = ferrolune::testing::with_tmpfs_at(mount, [&] {
    for (size_t i = 0; i < std::size(cases); ++i) fill_while_writing(cases[i], snapshots[i]);
    return !::testing::Test::HasFailure();
  });
  if (!r) GTEST_SKIP() << "a tmpfs can't be mounted here";
  EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace ferrolune::restore
