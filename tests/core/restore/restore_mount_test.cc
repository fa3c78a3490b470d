// Names that differ only by case, planned into a case-blind destination (a
// FAT image) and into an ordinary one. Planning only reads trees, so it runs
// in the image's child process without the thread pool. And files restored
// where they can't be made unnamed and named once whole: into a FAT image,
// and with no /proc to name them through.
#include <fcntl.h>
#include <sys/mount.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/restore/restore.h"
#include "core/select/leftover.h"
#include "tests/core/restore/saved_tree.h"
#include "tests/support/private_mount.h"

namespace ferrolune::restore {
namespace {
using testing::SavedBackup;

class CaseClash : public SavedBackup {
 protected:
  repo::Snapshot clashing() {
    Id16 inner = put_tree({file_node("Notes", "upper"), file_node("notes", "lower"),
                           file_node("other", "o")});
    Id16 top = put_tree({{.name = "f", .kind = tree::Folder{inner, 3}, .mode = 040755, .xattrs = {}}});
    return save_roots({{"/r", top, std::nullopt}});
  }
};

TEST_F(CaseClash, CaseBlindDestinationKeepsTheFirstName) {
  repo::Snapshot s = clashing();
  const auto m = dir / "m";
  std::filesystem::create_directory(m);
  auto r = ferrolune::testing::with_image_at(m, "mkfs.vfat", 32, [&] {
    Result<Plan> p = plan(*repo, s, std::nullopt, m / "out");
    EXPECT_TRUE(p);
    if (!p) return false;
    EXPECT_TRUE(p->case_insensitive);
    EXPECT_EQ(p->files.size(), 2u);
    EXPECT_EQ(p->failures, (std::vector<Failure>{
                               {(m / "out/r/f/notes").string(),
                                "another name here differs from it only by case, and this disk "
                                "can't hold both"}}));
    return !::testing::Test::HasFailure();
  });
  if (!r) GTEST_SKIP() << "a FAT image can't be mounted here";
  EXPECT_TRUE(*r);
}

TEST_F(CaseClash, CaseSensitiveDestinationKeepsBoth) {
  repo::Snapshot s = clashing();
  Result<Plan> p = plan(*repo, s, std::nullopt, dir / "out");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->case_insensitive);
  EXPECT_EQ(p->files.size(), 3u);
  EXPECT_TRUE(p->failures.empty());
}

// Without unnamed files the restore makes each file under a temporary name
// and renames it into place, as it does for a file it replaces: every file
// comes back whole, and no temporary is left behind.
class NamedOnly : public SavedBackup {
 protected:
  static std::string content(int i) {
    return std::string(static_cast<size_t>(i) * 700 + 1, static_cast<char>('a' + i));
  }

  repo::Snapshot saved() {
    std::vector<tree::Node> nodes;
    for (int i = 0; i < kFiles; ++i) {
      nodes.push_back(file_node(fmt::format("f{:02}", i), content(i)));
    }
    Id16 inner = put_tree(std::move(nodes));
    Id16 top = put_tree(
        {{.name = "f", .kind = tree::Folder{inner, kFiles}, .mode = 040755, .xattrs = {}}});
    return save_roots({{"/r", top, std::nullopt}});
  }

  // Restores `s` into `out`, in the calling (child) process.
  static bool restored_whole(repo::Repo& repo, const repo::Snapshot& s,
                             const std::filesystem::path& out) {
    control::Control control;
    RestoreProgress progress;
    Result<Outcome> done = restore(repo, s, std::nullopt, out, control, progress);
    EXPECT_TRUE(done) << (done ? "" : done.error().full());
    if (!done) return false;
    for (int i = 0; i < kFiles; ++i) {
      std::ostringstream read;
      read << std::ifstream(out / "r/f" / fmt::format("f{:02}", i), std::ios::binary).rdbuf();
      EXPECT_EQ(read.str(), content(i)) << i;
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
      EXPECT_FALSE(is_leftover_name(e.path().filename().string())) << e.path();
    }
    return !::testing::Test::HasFailure();
  }

  static constexpr int kFiles = 12;
};

TEST_F(NamedOnly, AFileSystemWithoutUnnamedFiles) {
  repo::Snapshot s = saved();
  const auto m = dir / "m";
  std::filesystem::create_directory(m);
  auto r = ferrolune::testing::with_image_at(m, "mkfs.vfat", 32, [&] {
    return restored_whole(*repo, s, m / "out");
  });
  if (!r) GTEST_SKIP() << "a FAT image can't be mounted here";
  EXPECT_TRUE(*r);
}

TEST_F(NamedOnly, NoProcToNameThemThrough) {
  repo::Snapshot s = saved();
  auto r = ferrolune::testing::in_private_mounts([&]() -> std::optional<bool> {
    if (::mount("tmpfs", "/proc", "tmpfs", 0, "size=1m") != 0) return std::nullopt;
    return restored_whole(*repo, s, dir / "out");
  });
  if (!r) GTEST_SKIP() << "/proc can't be covered here";
  EXPECT_TRUE(*r);
}

// A destination on a disk mounted read-only: the failure names the disk and
// says what to do, not the system's "Read-only file system".
TEST_F(NamedOnly, ADiskMountedReadOnly) {
  repo::Snapshot s = saved();
  const auto m = dir / "m";
  std::filesystem::create_directory(m);
  auto r = ferrolune::testing::in_private_mounts([&]() -> std::optional<bool> {
    if (::mount("tmpfs", m.c_str(), "tmpfs", 0, "size=1m") != 0) return std::nullopt;
    std::filesystem::create_directory(m / "out");
    if (::mount(nullptr, m.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return std::nullopt;
    }
    control::Control control;
    RestoreProgress progress;
    Result<Outcome> done = restore(*repo, s, std::nullopt, m / "out", control, progress);
    EXPECT_FALSE(done);
    if (done) return false;
    EXPECT_NE(done.error().full().find("the disk that holds " + (m / "out").string() +
                                       " is mounted read-only. Restore somewhere else, or mount "
                                       "it for writing"),
              std::string::npos)
        << done.error().full();
    EXPECT_EQ(done.error().full().find("Read-only file system"), std::string::npos)
        << done.error().full();
    return !::testing::Test::HasFailure();
  });
  if (!r) GTEST_SKIP() << "a disk can't be mounted read-only here";
  EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace ferrolune::restore
