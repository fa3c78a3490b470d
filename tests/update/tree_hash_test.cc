// The tree hash of a bundle and the tree copy that keeps one: what a copy
// kept to go back to is proved by.
#include "update/tree_hash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/tree_copy.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::update {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write(const fs::path& file, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  ::chmod(file.c_str(), mode);
}

// A small bundle-like tree with a file, an executable, a nested folder and
// a link inside it.
void make_tree(const fs::path& root) {
  fs::create_directories(root / "Contents/Resources/bin");
  write(root / "Contents/Info.plist", "<plist/>\n");
  write(root / "Contents/Resources/bin/ferrolune", "#!/bin/sh\n", 0755);
  fs::create_symlink("bin/ferrolune", root / "Contents/Resources/current");
  for (const char* folder : {"", "Contents", "Contents/Resources", "Contents/Resources/bin"}) {
    ::chmod((root / folder).c_str(), 0755);
  }
}

class TreeHash : public ::testing::Test {
 protected:
  void SetUp() override { make_tree(tree_); }
  std::string hash() { return tree_hash(tree_).value(); }
  TempDir dir_{"ferrolune-tree-hash"};
  fs::path tree_ = dir_ / "Ferrolune.app";
};

// The hash is written into the note "kept", which the next version reads:
// its form may never change.
TEST_F(TreeHash, PinnedForAKnownTree) {
  EXPECT_EQ(hash(), "c346eb4e7da3bbb5731c5cec7bc487e05d446df08b27e93c39c2a1ee142526cb");
}

TEST_F(TreeHash, EveryChangeThatMattersChangesIt) {
  const std::string before = hash();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"one byte", [](const fs::path& t) { write(t / "Contents/Info.plist", "<plist!>\n"); }},
      {"permission bits", [](const fs::path& t) { ::chmod((t / "Contents/Info.plist").c_str(), 0600); }},
      {"folder bits", [](const fs::path& t) { ::chmod((t / "Contents").c_str(), 0700); }},
      {"an empty file more", [](const fs::path& t) { write(t / "Contents/extra", ""); }},
      {"a link's target",
       [](const fs::path& t) {
         fs::remove(t / "Contents/Resources/current");
         fs::create_symlink("bin", t / "Contents/Resources/current");
       }},
      {"a renamed file",
       [](const fs::path& t) { fs::rename(t / "Contents/Info.plist", t / "Contents/Info.plisT"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tree_);
    make_tree(tree_);
    c.change(tree_);
    EXPECT_NE(hash(), before);
  }
}

TEST_F(TreeHash, RefusesWhatCouldReachOutsideTheBundle) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::string failure;
  };
  const Case cases[] = {
      {"absolute link", [](const fs::path& t) { fs::create_symlink("/etc/passwd", t / "Contents/l"); },
       "Contents/l leads out of the app"},
      {"link in the bundle folder to ..", [](const fs::path& t) { fs::create_symlink("..", t / "up"); },
       "up leads out of the app"},
      {"link climbing one too many",
       [](const fs::path& t) { fs::create_symlink("../../../../x", t / "Contents/Resources/bin/l"); },
       "Contents/Resources/bin/l leads out of the app"},
      {"link that dips out and back",
       [](const fs::path& t) { fs::create_symlink("../../Ferrolune.app/Contents", t / "Contents/l"); },
       "Contents/l leads out of the app"},
      {"hard-linked file",
       [](const fs::path& t) { fs::create_hard_link(t / "Contents/Info.plist", t / "../elsewhere"); },
       "Contents/Info.plist is linked from somewhere else"},
      {"fifo", [](const fs::path& t) { ::mkfifo((t / "Contents/pipe").c_str(), 0600); },
       "Contents/pipe is neither a file, a folder nor a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tree_);
    fs::remove(dir_ / "elsewhere");
    make_tree(tree_);
    c.plant(tree_);
    auto hashed = tree_hash(tree_);
    ASSERT_FALSE(hashed);
    EXPECT_EQ(hashed.error().full(), c.failure);
  }
}

TEST_F(TreeHash, LinksDeepInsideMayClimbToTheirDepth) {
  fs::create_directories(tree_ / "Contents/a/b");
  fs::create_symlink("../../../Contents/Info.plist", tree_ / "Contents/a/b/l");
  fs::create_symlink("./sibling", tree_ / "Contents/a/b/m");
  EXPECT_TRUE(tree_hash(tree_));
}

TEST_F(TreeHash, TheBundleMustBeAFolderOfItsOwn) {
  fs::create_symlink(tree_, dir_ / "Link.app");
  for (const fs::path& p : {dir_ / "Link.app", dir_ / "Missing.app", tree_ / "Contents/Info.plist"}) {
    auto hashed = tree_hash(p);
    ASSERT_FALSE(hashed);
    EXPECT_EQ(hashed.error().full(), p.string() + " isn't a folder of its own");
  }
}

TEST_F(TreeHash, ACopyHashesTheSameAndSharesNothingWithItsSource) {
  ::chmod((tree_ / "Contents/Resources").c_str(), 0555);  // copied whole all the same
  ASSERT_TRUE(platform::copy_tree(tree_, dir_ / "copy"));
  EXPECT_EQ(tree_hash(dir_ / "copy").value(), hash());
  EXPECT_TRUE(fs::is_symlink(dir_ / "copy/Contents/Resources/current"));
  ::chmod((tree_ / "Contents/Resources").c_str(), 0755);
  write(tree_ / "Contents/Info.plist", "changed\n");
  EXPECT_NE(tree_hash(dir_ / "copy").value(), hash());
  ::chmod((dir_ / "copy/Contents/Resources").c_str(), 0755);
}

TEST_F(TreeHash, ACopyRefusesStrangeEntries) {
  ::mkfifo((tree_ / "Contents/pipe").c_str(), 0600);
  auto copied = platform::copy_tree(tree_, dir_ / "copy");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().full(), (tree_ / "Contents/pipe").string() +
                                       " is neither a file, a folder nor a link");
}

}  // namespace
}  // namespace ferrolune::update
