#include "core/select/skips.h"

#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>

#include <gtest/gtest.h>

#include <string>

#include "base/error_kinds.h"
#include "platform/user.h"
#include "tests/core/select/git_repo.h"
#include "tests/core/select/select_files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::excludes {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::write_file;

void sized(const fs::path& path, uint64_t size) {
  write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);  // sparse
}

void repository(const fs::path& folder, const std::string& config, uint64_t size = 0) {
  write_file(folder / ".git" / "config", config);
  write_file(folder / ".git" / "HEAD", "ref: refs/heads/main\n");
  if (size) sized(folder / ".git" / "pack", size);
}

const std::string kModules = "JavaScript dependencies";

// A clock whose every reading is a slice's worth later, so that each folder
// measured ends a work slice.
class TickingClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point wall() const override { return {}; }
  std::chrono::nanoseconds monotonic() const override { return now_ += 60ms; }
  std::chrono::nanoseconds boot() const override { return now_; }

 private:
  mutable std::chrono::nanoseconds now_{0};
};

class RecordingSleeper final : public platform::Sleeper {
 public:
  void sleep(std::chrono::nanoseconds d) const override {
    slept.push_back(d);
    if (then) then();
  }
  mutable std::vector<std::chrono::nanoseconds> slept;
  std::function<void()> then;
};

class TallyTest : public ::testing::Test {
 protected:
  Result<Tally> tally(Skips skips) { return Skips::tally(std::move(skips), control_, pace_); }
  Tally tally_ok(Skips skips) {
    Result<Tally> t = tally(std::move(skips));
    EXPECT_TRUE(t);
    return t ? std::move(*t) : Tally{};
  }

  testing::TempDir dir_{"ferrolune-tally"};
  platform::FakeClock clock_;
  platform::FakeSleeper sleeper_{clock_};
  control::Control control_;
  Pace pace_{clock_, sleeper_};
};

TEST_F(TallyTest, SizesSumIntoTheGroupAndModelsAreListed) {
  fs::path folder = dir_ / "node_modules";
  sized(folder / "a", 10);
  sized(folder / "deep" / "b", 20);
  sized(folder / "deep" / "model.bin", 150'000'000);
  fs::create_symlink("/usr", folder / "link");
  fs::path other = dir_ / "other" / "node_modules";
  sized(other / "c", 5);

  Skips skips;
  skips.folders.push_back({folder, kModules, false});
  skips.folders.push_back({other, kModules, false});
  skips.add_file(7, "system file");
  Tally t = tally_ok(std::move(skips));

  ASSERT_EQ(t.groups.size(), 2u);
  const SkipGroup& g = t.groups[0];
  EXPECT_EQ(g.reason, kModules);
  EXPECT_EQ(g.folders, 2u);
  EXPECT_EQ(g.files, 4u);
  EXPECT_EQ(g.bytes, 150'000'035u);
  EXPECT_EQ(g.models, (std::vector<SizedPath>{{(folder / "deep" / "model.bin").string(), 150'000'000}}));
  EXPECT_EQ(g.largest, (std::vector<SizedPath>{{folder.string(), 150'000'030}, {other.string(), 5}}));
  EXPECT_TRUE(g.known.empty());
  // Every folder counted is named, so a later pass can tell a new one.
  EXPECT_EQ(g.counted, (std::vector<std::string>{folder.string(), other.string()}));
  EXPECT_TRUE(g.lists_every_folder());
  EXPECT_EQ(t.groups[1].reason, "system file");
  EXPECT_EQ(t.groups[1].files, 1u);
  EXPECT_EQ(t.groups[1].bytes, 7u);
}

TEST_F(TallyTest, PassedOverPathsAreNeitherCountedNorEntered) {
  fs::path folder = dir_ / "cache";
  sized(folder / "a", 10);
  sized(folder / "inner" / "b", 20);
  Skips skips;
  skips.folders.push_back({folder, "tool caches", false});
  skips.passed_over.insert(folder / "inner");
  EXPECT_EQ(tally_ok(std::move(skips)).groups.at(0).bytes, 10u);
}

TEST_F(TallyTest, MarkedFoldersAreKnownAndListedOutsideToolsPlaces) {
  std::optional<fs::path> home = platform::home_folder();
  if (!home) GTEST_SKIP() << "no home folder";
  fs::path mine = dir_ / "photos";
  sized(mine / "a", 3);
  Skips skips;
  skips.folders.push_back({mine, "excluded from Time Machine", false});
  skips.folders.push_back({*home / ".cache" / "ferrolune-absent", "excluded from Time Machine", false});
  skips.folders.push_back({dir_ / "cache", "tool caches", false});
  Tally t = tally_ok(std::move(skips));
  EXPECT_EQ(t.marked_folders, (std::vector<MarkedFolder>{{mine.string(), "excluded from Time Machine", 1, 3}}));
  const SkipGroup& g = t.groups.at(0);
  EXPECT_EQ(g.known, (std::vector<std::string>{mine.string(), (*home / ".cache" / "ferrolune-absent").string()}));
}

TEST_F(TallyTest, RepositoriesInsideSkippedFolders) {
  fs::path modules = dir_ / "node_modules";
  repository(modules / "dep", "[core]\n", 1000);
  sized(modules / "dep" / "index.js", 5);
  fs::path terraform = dir_ / "infra" / ".terraform" / "modules";
  repository(terraform / "fetched", "[remote \"origin\"]\n");
  repository(terraform / "local", "[core]\n");

  for (bool search : {true, false}) {
    Skips skips;
    skips.folders.push_back({modules, kModules, search});
    skips.folders.push_back({dir_ / "infra" / ".terraform", "Terraform providers", search});
    Tally t = tally_ok(std::move(skips));
    auto bytes_of = [&](std::string_view reason) {
      return std::ranges::find(t.groups, reason, &SkipGroup::reason)->bytes;
    };
    // A .git folder here holds 21 bytes of HEAD and a config, plus a pack.
    if (search) {
      EXPECT_EQ(t.repos, (std::vector<fs::path>{modules / "dep" / ".git", terraform / "local" / ".git"}));
      EXPECT_EQ(bytes_of(kModules), 5u);
      EXPECT_EQ(bytes_of("Terraform providers"), 21u + 18u);  // the fetched checkout is counted
    } else {
      EXPECT_TRUE(t.repos.empty());
      EXPECT_EQ(bytes_of(kModules), 5u + 21u + 7u + 1000u);
      EXPECT_EQ(bytes_of("Terraform providers"), 21u + 18u + 21u + 7u);
    }
  }
}

TEST_F(TallyTest, KeepsTheRepositoriesHardestToGetBack) {
  fs::path folder = dir_ / "vendor";
  std::vector<fs::path> remote;
  for (int i = 0; i < 1'030; ++i) {
    fs::path repo = folder / fmt::format("r{:04}", i);
    bool with_remote = i % 200 == 0;  // 6 of them
    repository(repo, with_remote ? "[remote \"origin\"]\n" : "[core]\n", i < 10 ? 100 - i : 0);
    if (with_remote) remote.push_back(repo / ".git");
  }
  Skips skips;
  skips.folders.push_back({folder, "Go dependencies, beside their project file", true});
  skips.groups[std::string(kReposPastLimit)].folders = 99;  // an earlier one is replaced
  Tally t = tally_ok(std::move(skips));

  ASSERT_EQ(t.repos.size(), 1'024u);
  for (const fs::path& r : remote) EXPECT_EQ(std::ranges::count(t.repos, r), 0) << r;
  // Those without a remote, smallest first: the sized ones come last.
  EXPECT_EQ(t.repos.back(), folder / "r0001" / ".git");
  auto past = std::ranges::find(t.groups, kReposPastLimit, &SkipGroup::reason);
  ASSERT_NE(past, t.groups.end());
  EXPECT_EQ(past->folders, 6u);
  EXPECT_EQ(past->files + past->bytes, 0u);
}

TEST_F(TallyTest, GitFilesNameRepositoriesOfTheirOwnOnly) {
  testing::GitRepo main;
  main.add("a.txt");
  main.git("commit -qm first");
  fs::path worktree = dir_ / "linked";
  main.git("worktree add -q " + worktree.string());
  fs::path separate_work = dir_ / "separate";
  fs::path separate_git = dir_ / "separate.git";
  testing::shell("git init -q --separate-git-dir " + separate_git.string() + " " + separate_work.string());
  write_file(dir_ / "stale" / ".git", "gitdir: /nonexistent\n");

  EXPECT_EQ(separate_git_dir(worktree / ".git"), std::nullopt);
  EXPECT_EQ(separate_git_dir(separate_work / ".git"), fs::canonical(separate_git));

  Skips skips;
  for (const fs::path& p : {worktree / ".git", separate_work / ".git", dir_ / "stale" / ".git"}) {
    skips.add_git_file(p);
  }
  EXPECT_EQ(tally_ok(std::move(skips)).repos, (std::vector<fs::path>{fs::canonical(separate_git)}));
}

TEST(TallyPaceTest, RestsThreeTimesItsWorkAndStopsWithinAStep) {
  testing::TempDir dir("ferrolune-tally");
  for (const char* f : {"a/1", "b/2", "b/c/3"}) write_file(dir / "skipped" / f, "x");
  control::Control control;
  TickingClock clock;
  RecordingSleeper sleeper;
  sleeper.then = [&] { control.stop(); };
  Skips skips;
  skips.folders.push_back({dir / "skipped", "tool caches", false});
  Result<Tally> t = Skips::tally(std::move(skips), control, Pace{clock, sleeper});
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().is<control::Stopped>());
  // One folder measured in one 60 ms reading, then a rest of three times it.
  EXPECT_EQ(sleeper.slept, (std::vector<std::chrono::nanoseconds>{180ms}));
}

TEST(SkipGroupTest, FolderKeyAndCaps) {
  std::optional<fs::path> home = "/home/ann";
  SkipGroup g;
  g.name_folder("/home/ann/.cache/huge", 1'000'000, home);
  g.name_folder("/home/ann/b", 10, home);
  g.name_folder("/home/ann/a", 10, home);
  g.name_folder("/home/ann/big", 500, home);
  g.name_folder("/home/ann/Library/x", 2'000'000, home);
  g.name_folder("/home/ann/c", 1, home);
  EXPECT_EQ(g.largest, (std::vector<SizedPath>{{"/home/ann/big", 500},
                                                {"/home/ann/a", 10},
                                                {"/home/ann/b", 10},
                                                {"/home/ann/c", 1},
                                                {"/home/ann/Library/x", 2'000'000}}));

  for (int i = 0; i < 4'100; ++i) g.add_known(std::to_string(i));
  ASSERT_EQ(g.known.size(), kKnownKept);
  EXPECT_EQ(g.known.front(), "4");

  SkipGroup other{"ignored", 1, 2, 3, {{"m", 200'000'000}}, {{"/elsewhere", 9}}, {"k"}, {"/elsewhere"}};
  g.models = {{"mine", 100'000'000}};
  g.add(other);
  EXPECT_EQ(g.reason, "");
  EXPECT_EQ(std::tie(g.folders, g.files, g.bytes), std::tuple(1u, 2u, 3u));
  EXPECT_EQ(g.models, (std::vector<SizedPath>{{"mine", 100'000'000}}));
  EXPECT_EQ(g.known.back(), "k");
  EXPECT_EQ(g.known.size(), kKnownKept);
  EXPECT_EQ(std::ranges::count(g.largest, SizedPath{"/elsewhere", 9}), 1);
  EXPECT_EQ(g.counted, std::vector<std::string>{"/elsewhere"});
}

}  // namespace
}  // namespace ferrolune::excludes
