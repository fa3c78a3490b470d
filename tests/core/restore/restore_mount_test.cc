// Names that differ only by case, planned into a case-blind destination (a
// FAT image) and into an ordinary one. Planning only reads trees, so it runs
// in the image's child process without the thread pool.
#include <gtest/gtest.h>

#include "core/restore/restore.h"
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

}  // namespace
}  // namespace ferrolune::restore
