#include "core/select/tracked.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/core/select/git_repo.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::excludes {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::TempDir;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

uint64_t index_size(const GitRepo& repo) { return fs::file_size(repo.git_dir() / "index"); }

TEST(TrackedFiles, AnswersFromTheEnclosingRepositories) {
  TempDir dir("ferrolune-tracked");
  GitRepo outer(dir / "outer", "");
  outer.add("inner/dist/keep.txt");  // the outer repository tracks a file in inner/dist
  GitRepo inner(dir / "outer/inner", "");
  inner.add("build/app.o");
  inner.add("Caf\xC3\xA9/lib/x");
  inner.add_entry("100644", "fresh/build/x.o");
  GitRepo empty(dir / "outer/inner/fresh", "");  // no index yet
  fs::create_directories(dir / "outer/inner/fresh/build");
  fs::create_directories(dir / "outer/inner/fresh/dist");

  struct Case {
    fs::path folder;
    bool holds;
  };
  const std::vector<Case> cases = {
      {dir / "outer/inner/build", true},
      {dir / "outer/inner/BUILD", true},
      {dir / "outer/inner/Cafe\xCC\x81/lib", true},
      {dir / "outer/inner/dist", true},  // the inner index says nothing; the outer one does
      {dir / "outer/inner/target", false},
      {dir / "outer/inner/fresh/build", true},  // no index: asked of the next repository up
      {dir / "outer/inner/fresh/dist", false},
      {dir / "outer/inner/build/", true},
      {"/", false},
  };
  Indexes indexes;
  for (const Case& c : cases) EXPECT_EQ(indexes.holds_tracked_files(c.folder), c.holds) << c.folder;
  (void)empty;
}

TEST(TrackedFiles, GitFilesAndWorktrees) {
  TempDir dir("ferrolune-tracked");
  GitRepo main(dir / "main", "");
  main.add("build/out.txt");
  main.git("commit -q -m one");
  main.git("worktree add -q ../linked");
  // A worktree whose ".git" file names a folder that is gone: doubt keeps.
  write(dir / "lost/.git", "gitdir: ../nowhere/.git/worktrees/lost\n");
  fs::create_directories(dir / "lost/dist");
  // A ".git" file that names no folder at all.
  write(dir / "odd/.git", "not a pointer\n");
  fs::create_directories(dir / "odd/dist");

  Indexes indexes;
  EXPECT_TRUE(indexes.holds_tracked_files(dir / "linked/build"));
  EXPECT_FALSE(indexes.holds_tracked_files(dir / "linked/dist"));
  EXPECT_TRUE(indexes.holds_tracked_files(dir / "lost/dist"));
  EXPECT_TRUE(indexes.holds_tracked_files(dir / "odd/dist"));
}

TEST(TrackedFiles, SplitIndexReadsItsSharedPart) {
  GitRepo repo;
  repo.add("build/a.o");
  repo.git("update-index --split-index");
  repo.add("dist/b.js");
  Indexes indexes;
  EXPECT_TRUE(indexes.holds_tracked_files(repo.top() / "build"));
  EXPECT_TRUE(indexes.holds_tracked_files(repo.top() / "dist"));
  EXPECT_FALSE(indexes.holds_tracked_files(repo.top() / "target"));
  // Everything read was given back.
  EXPECT_EQ(indexes.in_flight, 0u);
  EXPECT_EQ(indexes.reserved, 0u);

  for (const auto& e : fs::directory_iterator(repo.git_dir())) {
    if (e.path().filename().string().starts_with("sharedindex.")) fs::remove(e.path());
  }
  Indexes fresh;
  EXPECT_TRUE(fresh.holds_tracked_files(repo.top() / "target"));
}

TEST(TrackedFiles, ReadOnceWhileUnchangedAndAgainWhenChanged) {
  GitRepo repo;
  repo.add("build/a.o");
  Indexes indexes;
  const uint64_t size = index_size(repo);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        EXPECT_TRUE(indexes.holds_tracked_files(repo.top() / "build"));
        EXPECT_FALSE(indexes.holds_tracked_files(repo.top() / "dist"));
      }
    });
  }
  threads.clear();
  EXPECT_EQ(kLifetimeBudget - indexes.budget.load(), size) << "the index was read more than once";

  repo.add("dist/b.js");
  EXPECT_TRUE(indexes.holds_tracked_files(repo.top() / "dist"));
  EXPECT_EQ(kLifetimeBudget - indexes.budget.load(), size + index_size(repo));
  EXPECT_EQ(indexes.cache.size(), 1u);
  EXPECT_EQ(indexes.held, indexes.cache.begin()->second.tracked->cost);
}

TEST(TrackedFiles, OversizedIndexKeepsAndIsNotReadAgain) {
  GitRepo repo;
  repo.add("build/a.o");
  fs::resize_file(repo.git_dir() / "index", kLargestIndex + 1);
  Indexes indexes;
  EXPECT_TRUE(indexes.holds_tracked_files(repo.top() / "dist"));
  ASSERT_EQ(indexes.cache.size(), 1u);
  EXPECT_EQ(indexes.cache.begin()->second.tracked, nullptr);
  EXPECT_EQ(indexes.budget.load(), kLifetimeBudget);
  EXPECT_TRUE(indexes.holds_tracked_files(repo.top() / "dist"));
  EXPECT_EQ(indexes.in_flight, 0u);
}

TEST(TrackedFiles, SpentBudgetKeepsEverythingUncached) {
  GitRepo repo;
  repo.add("build/a.o");
  Indexes indexes;
  indexes.budget = index_size(repo) - 1;
  EXPECT_TRUE(indexes.holds_tracked_files(repo.top() / "dist"));
  EXPECT_TRUE(indexes.cache.empty());
  EXPECT_TRUE(indexes.reading.empty());
}

TEST(TrackedFiles, FullCacheEvictsTheLeastRecentlyUsedElsewhere) {
  GitRepo repo;
  repo.add("build/a.o");
  Indexes indexes;
  // An entry for the repository's own folder and for "/" are never evicted
  // on its behalf, however old.
  indexes.cache["/"] = ReadIndex{nullptr, 1, 0, 0, 0};
  indexes.cache[repo.top()] = ReadIndex{nullptr, 1, 0, 0, 0};
  for (size_t i = 0; indexes.cache.size() < kMaxCached; ++i) {
    indexes.cache["/elsewhere/r" + std::to_string(i)] = ReadIndex{nullptr, 1, 0, 0, 10 + i};
  }
  indexes.uses = 100'000;
  EXPECT_FALSE(indexes.holds_tracked_files(repo.top() / "dist"));
  EXPECT_LT(indexes.cache.size(), kMaxCached);
  EXPECT_TRUE(indexes.cache.contains("/"));
  EXPECT_FALSE(indexes.cache.contains("/elsewhere/r0"));
  EXPECT_TRUE(indexes.cache.contains("/elsewhere/r1"));
  ASSERT_TRUE(indexes.cache.contains(repo.top()));
  EXPECT_NE(indexes.cache.at(repo.top()).tracked, nullptr);
}

// A shared index refused for lack of room is no final answer: the folder is
// kept now and the index read again when asked later.
TEST(TrackedFiles, RefusedSharedIndexIsReadAgainLater) {
  GitRepo repo;
  repo.add("build/a.o");
  repo.git("update-index --split-index");
  repo.add("dist/b.js");
  Indexes indexes;
  indexes.budget = index_size(repo) + 1;  // the split part fits, the shared part not
  EXPECT_TRUE(indexes.holds_tracked_files(repo.top() / "target"));
  EXPECT_TRUE(indexes.cache.empty());
  indexes.budget = kLifetimeBudget;
  EXPECT_FALSE(indexes.holds_tracked_files(repo.top() / "target"));
  EXPECT_TRUE(indexes.holds_tracked_files(repo.top() / "build"));
  ASSERT_EQ(indexes.cache.size(), 1u);
  EXPECT_EQ(indexes.in_flight, 0u);

  bool refused = false;
  uint64_t taken = 0;
  indexes.in_flight = kInFlight;  // others' reads fill the room: no waiting here
  int shared = 0;
  for (const auto& e : fs::directory_iterator(repo.git_dir())) {
    std::string name = e.path().filename().string();
    if (!name.starts_with("sharedindex.")) continue;
    ++shared;
    EXPECT_FALSE(indexes.read_shared_index(repo.git_dir(), name.substr(12), refused, taken));
    EXPECT_TRUE(refused);
    EXPECT_EQ(taken, 0u);
  }
  EXPECT_GE(shared, 1);
}

// Many threads asking about several repositories while one of them keeps
// changing its index: tracked work is never missed (an index replaced while
// it is read may keep an untracked folder for the moment, which is safe),
// and the bookkeeping adds up.
TEST(TrackedFiles, ManyThreadsWhileAnIndexChanges) {
  TempDir dir("ferrolune-tracked");
  std::vector<std::unique_ptr<GitRepo>> repos;
  for (int i = 0; i < 4; ++i) {
    repos.push_back(std::make_unique<GitRepo>(dir / ("r" + std::to_string(i)), ""));
    repos.back()->add("build/a.o");
  }
  Indexes indexes;
  std::atomic<bool> done{false};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int j = 0; !done || j < 50; ++j) {
        const GitRepo& r = *repos[static_cast<size_t>(t + j) % repos.size()];
        EXPECT_TRUE(indexes.holds_tracked_files(r.top() / "build"));
        (void)indexes.holds_tracked_files(r.top() / "target");
      }
    });
  }
  for (int k = 0; k < 10; ++k) repos[0]->add("more/f" + std::to_string(k));
  done = true;
  threads.clear();
  for (const auto& r : repos) EXPECT_FALSE(indexes.holds_tracked_files(r->top() / "target"));

  std::lock_guard lock(indexes.mutex);
  EXPECT_EQ(indexes.in_flight, 0u);
  EXPECT_EQ(indexes.reserved, 0u);
  EXPECT_TRUE(indexes.reading.empty());
  uint64_t held = 0;
  for (const auto& [repo, read] : indexes.cache) held += read.tracked ? read.tracked->cost : 0;
  EXPECT_EQ(indexes.held, held);
  EXPECT_EQ(indexes.cache.size(), repos.size());
}

}  // namespace
}  // namespace ferrolune::excludes
