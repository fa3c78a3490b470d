// The change watcher on real folder trees: which folders it reports, in which
// spelling, what it never reports, and when it says that a full walk is due;
// then its pending state through pokes, takes and a take-over.
#include "core/backup/watcher.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <set>

#include "tests/support/crash.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watch_limit.h"

namespace ferrolune::watch {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using namespace std::chrono_literals;

void touch(const fs::path& file) { std::ofstream(file, std::ios::app) << "x"; }

// Takes until every folder of `want` has been reported (at most a few
// seconds); what was reported, with the flags of the takes or-ed.
struct Seen {
  std::set<fs::path> paths;
  bool rescan = false;
};
Seen take_until(Watcher& w, const std::set<fs::path>& want) {
  Seen seen;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    w.wait(200ms);
    Taken t = w.take();
    // Sorted by components, each folder once.
    EXPECT_TRUE(std::is_sorted(t.paths.begin(), t.paths.end()));
    EXPECT_EQ(std::adjacent_find(t.paths.begin(), t.paths.end()), t.paths.end());
    seen.paths.insert(t.paths.begin(), t.paths.end());
    seen.rescan |= t.rescan;
    if (std::includes(seen.paths.begin(), seen.paths.end(), want.begin(), want.end())) break;
  }
  return seen;
}

std::unique_ptr<Watcher> watch_over(const std::vector<fs::path>& roots, Options options = {},
                                    std::optional<uint64_t> cursor = std::nullopt) {
  auto w = Watcher::make(roots, cursor, std::move(options));
  EXPECT_TRUE(w);
  return w;
}

TEST(Watcher, ReportsTheFolderInWhichSomethingChanged) {
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  fs::create_directories(dir / "quiet");
  auto w = watch_over({dir.path()});
  ASSERT_TRUE(w);
  touch(dir / "a" / "b" / "file");
  touch(dir / "a" / "b" / "other");
  touch(dir / "a" / "file");
  Seen seen = take_until(*w, {dir / "a", dir / "a" / "b"});
  EXPECT_TRUE(seen.paths.contains(dir / "a" / "b"));
  EXPECT_TRUE(seen.paths.contains(dir / "a"));
  EXPECT_FALSE(seen.paths.contains(dir / "quiet"));
  EXPECT_FALSE(seen.rescan);
}

TEST(Watcher, WatchesNewAndMovedFolders) {
  TempDir dir;
  fs::create_directories(dir / "old" / "inner");
  auto w = watch_over({dir.path()});
  ASSERT_TRUE(w);
  fs::create_directories(dir / "new" / "deeper" / "deepest");
  Seen seen = take_until(*w, {dir.path(), dir / "new", dir / "new" / "deeper", dir / "new" / "deeper" / "deepest"});
  EXPECT_TRUE(seen.paths.contains(dir / "new" / "deeper" / "deepest"));

  touch(dir / "new" / "deeper" / "deepest" / "file");
  EXPECT_TRUE(take_until(*w, {dir / "new" / "deeper" / "deepest"}).paths.contains(dir / "new" / "deeper" / "deepest"));

  fs::rename(dir / "old", dir / "moved");
  take_until(*w, {dir / "moved" / "inner"});
  touch(dir / "moved" / "inner" / "file");
  seen = take_until(*w, {dir / "moved" / "inner"});
  EXPECT_TRUE(seen.paths.contains(dir / "moved" / "inner"));
  EXPECT_FALSE(seen.paths.contains(dir / "old" / "inner"));
}

TEST(Watcher, ReportsInTheSpellingOfALinkedRoot) {
  TempDir dir;
  fs::create_directories(dir / "real" / "sub");
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto w = watch_over({dir / "link/"});
  ASSERT_TRUE(w);
  touch(dir / "real" / "sub" / "file");
  Seen seen = take_until(*w, {dir / "link" / "sub"});
  EXPECT_TRUE(seen.paths.contains(dir / "link" / "sub"));
  EXPECT_FALSE(seen.paths.contains(dir / "real" / "sub"));
}

TEST(Watcher, NeverReportsTheStateFolder) {
  TempDir dir;
  fs::create_directories(dir / "home" / "docs");
  Options options;
  options.state_folder = dir / "home" / "state";
  auto w = watch_over({dir / "home"}, options);
  ASSERT_TRUE(w);
  fs::create_directories(dir / "home" / "state" / "cache");  // made after the start
  take_until(*w, {dir / "home"});
  touch(dir / "home" / "state" / "cache" / "pack");
  touch(dir / "home" / "state" / "note");
  touch(dir / "home" / "docs" / "file");
  Seen seen = take_until(*w, {dir / "home" / "docs"});
  EXPECT_TRUE(seen.paths.contains(dir / "home" / "docs"));
  EXPECT_FALSE(seen.paths.contains(dir / "home" / "state"));
  EXPECT_FALSE(seen.paths.contains(dir / "home" / "state" / "cache"));
}

TEST(Watcher, LostChangesAskForARescan) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& root)> lose;
  } cases[] = {
      {"the root is deleted", [](const fs::path& root) { fs::remove_all(root); }},
      {"the root is moved", [](const fs::path& root) { fs::rename(root, root.string() + "-moved"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "root" / "sub");
    auto w = watch_over({dir / "root"});
    ASSERT_TRUE(w);
    c.lose(dir / "root");
    w->wait(5s);
    bool rescan = false;
    for (int i = 0; i < 50 && !rescan; ++i) {
      w->wait(100ms);
      rescan = w->take().rescan;
    }
    EXPECT_TRUE(rescan);
  }
  // A root that cannot be watched at all.
  TempDir dir;
  auto w = watch_over({dir / "missing"});
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->take().rescan);
}

TEST(Watcher, AnOverflowingQueueAsksForARescanAndWatchesTheTreeAsItIsNow) {
  std::ifstream limits("/proc/sys/fs/inotify/max_queued_events");
  size_t queue = 0;
  limits >> queue;
  if (queue == 0 || queue > 200'000) GTEST_SKIP() << "the kernel's queue is too large to fill here";
  TempDir dir;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  Options options;
  options.before_read = [released] { released.wait(); };
  fs::create_directories(dir / "old" / "inner");
  auto w = watch_over({dir.path()}, options);
  ASSERT_TRUE(w);
  // Each new file gives at least two events (made, closed after writing).
  for (size_t i = 0; i < queue / 2 + 100; ++i) touch(dir / ("f" + std::to_string(i)));
  // What happens to folders while the queue is full is never told.
  fs::create_directories(dir / "late" / "deeper");
  fs::rename(dir / "old", dir / "renamed");
  go.set_value();
  bool rescan = false;
  for (int i = 0; i < 50 && !rescan; ++i) {
    w->wait(100ms);
    rescan = w->take().rescan;
  }
  EXPECT_TRUE(rescan);

  // After the rescan the watcher must see the tree as it now is.
  touch(dir / "late" / "deeper" / "file");
  touch(dir / "renamed" / "inner" / "file");
  Seen seen = take_until(*w, {dir / "late" / "deeper", dir / "renamed" / "inner"});
  EXPECT_TRUE(seen.paths.contains(dir / "late" / "deeper"));
  EXPECT_TRUE(seen.paths.contains(dir / "renamed" / "inner"));
  EXPECT_FALSE(seen.paths.contains(dir / "old" / "inner"));
}

TEST(Watcher, AFolderWrittenManyTimesIsPendingOnce) {
  TempDir dir;
  fs::create_directories(dir / "a");
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  Options options;
  options.before_read = [released] { released.wait(); };
  auto w = watch_over({dir.path()}, options);
  ASSERT_TRUE(w);
  // Held, so that every event (made, written, closed for each file) comes
  // in one batch.
  for (int i = 0; i < 300; ++i) touch(dir / "a" / ("f" + std::to_string(i)));
  go.set_value();
  for (int i = 0; i < 100 && w->waiting().first == 0; ++i) w->wait(100ms);
  EXPECT_EQ(w->waiting().first, 1u);
  EXPECT_EQ(w->take().paths, std::vector<fs::path>{dir / "a"});
}

// Runs `check` in a child with a user namespace of its own, in which this
// user may hold at most `watches` inotify watches; none when the machine
// won't make one.
std::optional<bool> with_watch_limit(int watches, const std::function<bool()>& check) {
  constexpr int kCannot = 77;
  testing::Ending ending = testing::run_in_child([&] {
    if (!testing::within_watch_limit(watches)) return kCannot;
    return check() ? 0 : 1;
  });
  if (ending.exited() && ending.exit_code() == kCannot) return std::nullopt;
  return ending.exited() && ending.exit_code() == 0;
}

// Nothing tells of changes in the folders that have no watch, so no later
// pass may trust the changed folders alone: every take says so (and only
// the first, which follows the loss, asks for a rescan).
TEST(Watcher, AFolderLeftUnwatchedIsSaidAtEveryTake) {
  TempDir dir;
  for (const char* name : {"a", "b", "c", "d", "e"}) fs::create_directories(dir / name);
  std::optional<bool> ok = with_watch_limit(3, [&] {
    auto w = Watcher::make({dir.path()}, std::nullopt, {});
    if (!w) return false;
    Taken first = w->take();
    touch(dir / "file");
    w->wait(2s);
    Taken later = w->take();
    const Coverage reach = w->coverage();
    return first.unwatched && first.rescan && later.unwatched && !later.rescan &&
           w->take().unwatched && reach.unwatched && reach.watched == 3;
  });
  if (!ok) GTEST_SKIP() << "no user namespace with a lower watch limit here";
  EXPECT_TRUE(*ok);
}

// Once the person raises the limit, the folders without a watch get one at
// the next take, which still says they had none (its pass looks through
// everything, covering what they did unseen); the takes after it no longer
// do, and a change in one of those folders is told.
TEST(Watcher, FoldersLeftUnwatchedGetAWatchOnceTheLimitIsRaised) {
  TempDir dir;
  for (const char* name : {"a", "b", "c", "d", "e"}) fs::create_directories(dir / name);
  std::optional<bool> ok = with_watch_limit(3, [&] {
    auto w = Watcher::make({dir.path()}, std::nullopt, {});
    if (!w || !w->take().unwatched) return false;
    // The same limit: tried again, still without a watch.
    if (!w->take().unwatched || w->coverage().watched != 3) return false;
    if (!testing::set_watch_limit(100)) return false;
    const bool raised_take = w->take().unwatched;
    const Coverage reach = w->coverage();
    if (!raised_take || reach.unwatched || reach.watched != 6 || w->take().unwatched) return false;
    std::set<fs::path> all;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      touch(dir / name / "file");
      all.insert(dir / name);
    }
    return take_until(*w, all).paths == all;
  });
  if (!ok) GTEST_SKIP() << "no user namespace with a lower watch limit here";
  EXPECT_TRUE(*ok);
}

// Watches another program gives back serve as well as a raised limit: the
// folders left without one are tried again at every take, the limit
// unchanged, and a folder below one of them (never listed while it had no
// watch) is watched with it.
TEST(Watcher, FoldersLeftUnwatchedGetAWatchOnceAnotherProgramFreesSome) {
  TempDir dir, elsewhere;
  for (const char* name : {"a", "b", "c", "d/deep"}) fs::create_directories(dir / name);
  for (const char* name : {"x", "y", "z"}) fs::create_directories(elsewhere / name);
  // Six folders to watch, six watches allowed, three of them held elsewhere.
  std::optional<bool> ok = with_watch_limit(6, [&] {
    const int other = ::inotify_init1(IN_CLOEXEC);
    if (other < 0) return false;
    for (const char* name : {"x", "y", "z"}) {
      if (::inotify_add_watch(other, (elsewhere / name).c_str(), IN_CREATE) < 0) return false;
    }
    auto w = Watcher::make({dir.path()}, std::nullopt, {});
    if (!w || !w->take().unwatched || w->coverage().watched != 3) return false;
    ::close(other);
    // This take's pass still looks through everything: the folders were
    // unwatched until now.
    if (!w->take().unwatched) return false;
    const Coverage reach = w->coverage();
    if (reach.unwatched || reach.watched != 6 || w->take().unwatched) return false;
    touch(dir / "d" / "deep" / "file");
    return take_until(*w, {dir / "d" / "deep"}).paths.contains(dir / "d" / "deep");
  });
  if (!ok) GTEST_SKIP() << "no user namespace with a lower watch limit here";
  EXPECT_TRUE(*ok);
}

// The watcher's own cap stands in for the limit where a test may not lower
// it: the same blindness, short of the machine's limit.
TEST(Watcher, ItsOwnCapLeavesFoldersUnwatchedAsTheLimitWould) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) fs::create_directories(dir / name);
  Options options;
  options.most_watches = 2;
  auto w = watch_over({dir.path()}, options);
  ASSERT_TRUE(w);
  Taken first = w->take();
  EXPECT_TRUE(first.unwatched);
  EXPECT_TRUE(first.rescan);
  EXPECT_EQ(w->coverage().watched, 2u);
  EXPECT_TRUE(w->take().unwatched);

  auto all = watch_over({dir.path()});
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->take().unwatched);
  EXPECT_EQ(all->coverage().watched, 4u);
  EXPECT_FALSE(all->coverage().unwatched);
}

TEST(Watcher, PokesAndTakes) {
  TempDir dir;
  auto w = watch_over({dir.path()});
  ASSERT_TRUE(w);
  auto started = std::chrono::steady_clock::now();
  w->wait_for_poke(50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);

  w->poke(true);
  w->poke(false);  // full stays asked for
  started = std::chrono::steady_clock::now();
  w->wait(10s);
  w->wait_for_poke(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  Taken first = w->take();
  EXPECT_TRUE(first.poked);
  EXPECT_TRUE(first.full);
  EXPECT_FALSE(first.history_done);
  EXPECT_FALSE(first.rescan);
  Taken second = w->take();
  EXPECT_FALSE(second.poked);
  EXPECT_FALSE(second.full);
  EXPECT_FALSE(second.first_change);
}

TEST(Watcher, AStartFromACursorHasNoHistoryToReplay) {
  TempDir dir;
  auto w = watch_over({dir.path()}, {}, 41);
  ASSERT_TRUE(w);
  auto started = std::chrono::steady_clock::now();
  w->wait(10s);  // a rescan is pending: no wait
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  Taken t = w->take();
  EXPECT_TRUE(t.history_done);
  EXPECT_TRUE(t.rescan);
  EXPECT_EQ(t.cursor, 41u);
  touch(dir / "file");
  take_until(*w, {dir.path()});
  EXPECT_GT(w->take().cursor, 41u);  // the cursor only grows
}

TEST(Watcher, TakeOverMovesThePendingStateAndThePoke) {
  TempDir dir;
  fs::create_directories(dir / "a");
  platform::FakeClock clock(1'780'000'000);
  Options options;
  options.clock = &clock;
  auto older = watch_over({dir.path()}, options);
  ASSERT_TRUE(older);
  touch(dir / "a" / "file");
  for (int i = 0; i < 100 && older->waiting().first == 0; ++i) older->wait(100ms);
  ASSERT_GT(older->waiting().first, 0u);
  older->poke(true);
  auto newer = watch_over({dir.path()}, options, 7);
  ASSERT_TRUE(newer);
  EXPECT_TRUE(newer->take_over_from(*older));
  older->pass_poke_on_to(*newer);  // nothing left to pass on

  Taken moved = newer->take();
  EXPECT_TRUE(moved.poked);
  EXPECT_TRUE(moved.full);
  EXPECT_EQ(moved.first_change, 1'780'000'000u);
  EXPECT_TRUE(std::find(moved.paths.begin(), moved.paths.end(), dir / "a") != moved.paths.end());
  Taken left = older->take();
  EXPECT_TRUE(left.paths.empty());
  EXPECT_FALSE(left.poked);
  EXPECT_EQ(left.cursor, 0u);

  older->poke(false);
  older->pass_poke_on_to(*newer);
  Taken passed = newer->take();
  EXPECT_TRUE(passed.poked);
  EXPECT_FALSE(passed.full);
}

// The list lives in the agent between passes: a burst of changes in a few
// folders must cost about those folders, not one path for each event.
TEST(PendingPaths, HoldAboutTwiceTheFoldersThatChanged) {
  struct Case {
    std::string name;
    std::function<fs::path(size_t)> path_of;
    size_t most;  // the longest the list grows
    bool rescan;
  } cases[] = {
      {"one folder many times", [](size_t) { return fs::path("/a/b"); }, 1, false},
      {"few folders in turn", [](size_t i) { return fs::path("/a") / std::to_string(i % 100); },
       kCompactFloor - 1, false},
      {"thousands of folders in turn", [](size_t i) { return fs::path("/a") / std::to_string(i % 3000); },
       2 * 3000 - 1, false},
      {"as many distinct folders", [](size_t i) { return fs::path("/a") / std::to_string(i); }, kRescanAt - 1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Taken pending;
    size_t most = 0;
    for (size_t i = 0; i < kCompactAt; ++i) {
      add_path(pending, c.path_of(i), 1000 + i);
      most = std::max(most, pending.paths.size());
    }
    EXPECT_EQ(most, c.most);
    EXPECT_EQ(pending.rescan, c.rescan);
    EXPECT_EQ(pending.first_change, 1000u);
    add_path(pending, "/later", 5);
    EXPECT_EQ(pending.paths.back(), "/later");
    EXPECT_EQ(pending.first_change, 1000u);
  }
}

TEST(Resolve, RealPathOrTheFolderItself) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(resolve(dir / "link" / ".." / "link"), fs::canonical(dir / "real"));
  EXPECT_EQ(resolve(dir / "missing"), dir / "missing");
}

}  // namespace
}  // namespace ferrolune::watch
