#include "core/select/marks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/core/select/select_files.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::excludes {
namespace {
namespace fs = std::filesystem;

using testing::write_file;

const std::string kSig(kCacheTagSignature);

class SmallReadTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"ferrolune-marks"};
};

TEST_F(SmallReadTest, OnlyRegularFilesWithinTheLimitAreRead) {
  write_file(dir_ / "plain", "hello");
  write_file(dir_ / "at-limit", std::string(kSmallFileLimit, 'a'));
  write_file(dir_ / "over-limit", std::string(kSmallFileLimit + 1, 'a'));
  write_file(dir_ / "not-utf8", "ab\xFF");
  fs::create_symlink(dir_ / "plain", dir_ / "link");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    bool reads;
  };
  const Case cases[] = {
      {"plain", true},     {"at-limit", true}, {"over-limit", false}, {"not-utf8", false},
      {"link", false},     {"folder", false},  {"fifo", false},       {"absent", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_small_text(dir_ / c.name).has_value(), c.reads) << c.name;
  EXPECT_EQ(read_small_text(dir_ / "plain"), "hello");
}

TEST_F(SmallReadTest, OpenRegularTellsRefusalsFromFailures) {
  write_file(dir_ / "plain", "x");
  fs::create_symlink(dir_ / "plain", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);

  auto plain = open_regular(dir_ / "plain");
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->status.st_size, 1);
  for (const char* refused : {"link", "fifo"}) {
    auto r = open_regular(dir_ / refused);
    ASSERT_TRUE(r) << refused;
    EXPECT_FALSE(*r) << refused;
  }
  auto absent = open_regular(dir_ / "absent");
  ASSERT_FALSE(absent);
  EXPECT_EQ(os_code(absent.error()), ENOENT);
}

TEST_F(SmallReadTest, OversizedFailsByStatusAndByGrowth) {
  write_file(dir_ / "big", std::string(100, 'a'));
  auto opened = open_regular(dir_ / "big");
  ASSERT_TRUE(opened && *opened);
  auto refused = read_bounded(dir_ / "big", std::move((*opened)->fd), 100, 99);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), (dir_ / "big").string() + " is over 99 bytes");
  EXPECT_EQ(os_code(refused.error()), EFBIG);

  // The status said 10 bytes, but the file holds 100 by the time it is read.
  opened = open_regular(dir_ / "big");
  ASSERT_TRUE(opened && *opened);
  auto grown = read_bounded(dir_ / "big", std::move((*opened)->fd), 10, 50);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().message(), (dir_ / "big").string() + " is over 50 bytes");
}

TEST_F(SmallReadTest, CacheTagSignatures) {
  struct Case {
    const char* label;
    std::string content;
    bool tag;
  };
  const Case cases[] = {
      {"exact signature", kSig, true},
      {"signature and comment", kSig + "\n# This file is a cache directory tag.\n", true},
      {"first 42 bytes", kSig.substr(0, 42), false},
      {"lower-case first letter", "s" + kSig.substr(1), false},
      {"signature not at the start", " " + kSig, false},
      {"empty", "", false},
      {"70,000 bytes", kSig + std::string(70'000 - kSig.size(), 'x'), false},
  };
  for (const Case& c : cases) {
    testing::TempDir folder("ferrolune-tag");
    write_file(folder / "CACHEDIR.TAG", c.content);
    EXPECT_EQ(cachedir_tag(folder.path()), c.tag) << c.label;
  }
}

TEST_F(SmallReadTest, CacheTagMustBeARegularFileInPlace) {
  write_file(dir_ / "real" / "CACHEDIR.TAG", kSig);
  fs::create_directories(dir_ / "linked");
  fs::create_symlink(dir_ / "real" / "CACHEDIR.TAG", dir_ / "linked" / "CACHEDIR.TAG");
  fs::create_directories(dir_ / "folder" / "CACHEDIR.TAG");
  fs::create_directories(dir_ / "none");
  EXPECT_TRUE(cachedir_tag(dir_ / "real"));
  EXPECT_FALSE(cachedir_tag(dir_ / "linked"));
  EXPECT_FALSE(cachedir_tag(dir_ / "folder"));
  EXPECT_FALSE(cachedir_tag(dir_ / "none"));
}

TEST(ProjectFileTest, Names) {
  struct Case {
    std::string name;
    bool project;
  };
  const Case cases[] = {
      {"ReadMe.md", true},       {"readme", true},         {"README", true},
      {"read.me", false},        {"READ", false},          {"README\xFF", false},
      {"package.json", true},    {"Package.json", false},  {"package.json.bak", false},
      {"build.gradle.kts", true}, {"main.tf", true},       {"app.xcodeproj", true},
      {".env", true},            {".env.local", true},     {".envrc", false},
      {"Makefile", true},        {"CMakeLists.txt", true}, {"notes.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_project_file(c.name), c.project) << c.name;
}

TEST(ProjectFileTest, PatternNeedsRoomForBothEnds) {
  EXPECT_TRUE(name_matches(".env.local", ".env.*"));
  EXPECT_FALSE(name_matches(".env", ".env.*"));
  // "ab*ba": "aba" begins with "ab" and ends with "ba" but is too short.
  EXPECT_FALSE(name_matches("aba", "ab*ba"));
  EXPECT_TRUE(name_matches("abba", "ab*ba"));
}

class OwnWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "CACHEDIR.TAG", kSig);
    write_file(dir_ / ".gitignore", "*\n");
    write_file(dir_ / "data" / "blob-1", "cached");
  }
  testing::TempDir dir_{"ferrolune-ownwork"};
};

TEST_F(OwnWorkTest, CacheFolderHasNone) { EXPECT_FALSE(has_own_work(dir_.path())); }

TEST_F(OwnWorkTest, ANoteIsOwnWork) {
  write_file(dir_ / "notes.txt", "mine");
  EXPECT_TRUE(has_own_work(dir_.path()));
}

TEST_F(OwnWorkTest, AReadmeOneLevelDownIsOwnWork) {
  write_file(dir_ / "data" / "README", "about");
  EXPECT_TRUE(has_own_work(dir_.path()));
}

TEST_F(OwnWorkTest, AProjectFolderNameCounts) {
  fs::create_directories(dir_ / "Makefile");
  EXPECT_TRUE(has_own_work(dir_.path()));
}

TEST_F(OwnWorkTest, ALinkNamedLikeANoteIsNot) {
  fs::create_symlink("/nonexistent", dir_ / "notes.txt");
  EXPECT_FALSE(has_own_work(dir_.path()));
}

TEST_F(OwnWorkTest, AFileNamedInBytesThatAreNotUtf8Counts) {
  write_file(dir_ / "\xFF.bin", "x");
  EXPECT_TRUE(has_own_work(dir_.path()));
}

TEST_F(OwnWorkTest, OnlyTheFirst64SubfoldersInPathOrderAreSearched) {
  fs::remove_all(dir_ / "data");
  for (int i = 0; i < 100; ++i) fs::create_directories(dir_ / fmt::format("sub{:03}", i));
  write_file(dir_ / "sub079" / "package.json", "{}");
  EXPECT_FALSE(has_own_work(dir_.path()));
  write_file(dir_ / "sub063" / "package.json", "{}");
  EXPECT_TRUE(has_own_work(dir_.path()));
}

TEST_F(OwnWorkTest, AFolderThatCannotBeListedHoldsOwnWork) {
  EXPECT_TRUE(has_own_work(dir_ / "absent"));
  EXPECT_TRUE(has_own_work(dir_ / "CACHEDIR.TAG"));
}

class GitMarkTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"ferrolune-gitmark"};
};

TEST_F(GitMarkTest, GitFolderOfAWorkTree) {
  fs::create_directories(dir_ / "plain" / ".git");
  write_file(dir_ / "relative" / ".git", "gitdir: ../main/.git/worktrees/relative \n");
  write_file(dir_ / "absolute" / ".git", "gitdir:/srv/repo.git");
  write_file(dir_ / "other" / ".git", "not a pointer");
  write_file(dir_ / "short" / ".git", "gitdir");
  fs::create_directories(dir_ / "linked");
  fs::create_directory_symlink(dir_ / "plain" / ".git", dir_ / "linked" / ".git");
  fs::create_directories(dir_ / "none");

  EXPECT_EQ(git_dir_of(dir_ / "plain"), dir_ / "plain" / ".git");
  EXPECT_EQ(git_dir_of(dir_ / "relative"), dir_ / "relative" / "../main/.git/worktrees/relative");
  EXPECT_EQ(git_dir_of(dir_ / "absolute"), fs::path("/srv/repo.git"));
  EXPECT_EQ(git_dir_of(dir_ / "linked"), dir_ / "linked" / ".git");
  EXPECT_EQ(git_dir_of(dir_ / "other"), std::nullopt);
  EXPECT_EQ(git_dir_of(dir_ / "short"), std::nullopt);
  EXPECT_EQ(git_dir_of(dir_ / "none"), std::nullopt);
}

TEST_F(GitMarkTest, GitWorkAsksTheIndexOnlyWithoutDotGit) {
  fs::create_directories(dir_ / "repo" / ".git");
  fs::create_directories(dir_ / "inside");
  int asked = 0;
  auto tracked = [&](const fs::path&) {
    ++asked;
    return true;
  };
  auto untracked = [&](const fs::path&) {
    ++asked;
    return false;
  };
  EXPECT_TRUE(is_git_work(dir_ / "repo", untracked));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(is_git_work(dir_ / "inside", tracked));
  EXPECT_FALSE(is_git_work(dir_ / "inside", untracked));
  EXPECT_EQ(asked, 2);
  // A dangling .git link is no .git.
  fs::create_symlink(dir_ / "gone", dir_ / "inside" / ".git");
  EXPECT_FALSE(has_git(dir_ / "inside"));
}

TEST_F(GitMarkTest, ListingGivesKindsWithoutFollowingLinks) {
  write_file(dir_ / "f", "x");
  fs::create_directories(dir_ / "d");
  fs::create_directory_symlink(dir_ / "d", dir_ / "l");
  ASSERT_EQ(::mkfifo((dir_ / "p").c_str(), 0600), 0);
  auto entries = list_entries(dir_.path());
  ASSERT_TRUE(entries);
  std::map<std::string, Kind> kinds;
  for (const Entry& e : *entries) kinds[e.name] = e.kind;
  EXPECT_EQ(kinds, (std::map<std::string, Kind>{
                       {"d", Kind::Folder}, {"f", Kind::File}, {"l", Kind::Link}, {"p", Kind::Other}}));
}

}  // namespace
}  // namespace ferrolune::excludes
