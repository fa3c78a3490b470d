// Noticing a new version: the watch on the folders of the program and of
// its bundle, and running another version's health check.
#include "update/version_watch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "base/sync_point.h"
#include "platform/fd.h"
#include "platform/folders.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "update/health.h"

namespace ferrolune::update {
namespace {

namespace fs = std::filesystem;
using ferrolune::testing::eventually;

void write(const fs::path& file, const std::string& text, mode_t mode = 0755) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  ::chmod(file.c_str(), mode);
}

class VersionWatch : public ::testing::Test {
 public:
  void SetUp() override { write(exe_, "old"); }
  // Watches on a thread of its own; `done` once the watch returned.
  // As the agent tells: the program's file is no longer the one it started from.
  std::function<bool()> replaced() const {
    struct stat before {};
    ::stat(exe_.c_str(), &before);
    return [exe = exe_, inode = before.st_ino] {
      struct stat now {};
      return ::stat(exe.c_str(), &now) != 0 || now.st_ino != inode;
    };
  }
  void start(std::function<bool()> present) {
    // Held open as a running program holds its file, so that its inode
    // number is not handed to a new file.
    running_ = platform::Fd(::open(exe_.c_str(), O_RDONLY | O_CLOEXEC));
    thread_ = std::thread([this, present] {
      const fs::path paths[] = {exe_, app_};
      result_ = watch_for_new_version(paths, present);
      done_ = true;
    });
  }
  void replace_program() {
    write(exe_ + ".new", "new");
    fs::rename(exe_ + ".new", exe_);
  }
  void TearDown() override {
    if (!thread_.joinable()) return;
    if (!done_) replace_program();  // a failed test leaves no thread waiting
    thread_.join();
  }
  ferrolune::testing::TempDir dir_{"ferrolune-watch"};
  fs::path app_ = dir_ / "Applications/Ferrolune.app";
  std::string exe_ = (app_ / "Contents/Resources/bin/ferrolune").string();
  std::thread thread_;
  platform::Fd running_;
  std::atomic<bool> done_{false};
  Result<void> result_;
};

TEST_F(VersionWatch, WakesForEachWayANewVersionArrives) {
  struct Case {
    const char* name;
    std::function<void(VersionWatch&)> arrive;
  };
  const Case cases[] = {
      {"the program renamed over", [](VersionWatch& t) { t.replace_program(); }},
      {"the program removed and written anew", [](VersionWatch& t) {
         fs::remove(t.exe_);
         write(t.exe_, "new");
       }},
      {"the whole bundle exchanged", [](VersionWatch& t) {
         const fs::path fresh = t.dir_ / "Applications/Ferrolune.app.new";
         write(fresh / "Contents/Resources/bin/ferrolune", "new");
         ASSERT_TRUE(platform::exchange(fresh, t.app_));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "Applications");
    write(exe_, "old");
    start(replaced());
    c.arrive(*this);
    thread_.join();
    EXPECT_TRUE(result_) << result_.error().full();
  }
}

TEST_F(VersionWatch, PassesOverOtherEntriesOfTheSameFolders) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out";
  SyncPoints points;
  start(replaced());
  // Until the watch is set, an event could be missed: look again until one is seen.
  ASSERT_TRUE(eventually([&] {
    write(dir_ / "Applications/Other.app", "x", 0644);
    return points.reached("version_watch.passed_over") > 0;
  }));
  write(fs::path(exe_).parent_path() / "helper", "x");
  EXPECT_FALSE(done_);
  replace_program();
  thread_.join();
  EXPECT_TRUE(result_);
}

TEST_F(VersionWatch, AChangeBeforeTheWatchIsSeenAtOnce) {
  start([] { return true; });
  thread_.join();
  EXPECT_TRUE(result_);
}

TEST_F(VersionWatch, AFolderThatCantBeWatchedSaysWhich) {
  const fs::path paths[] = {exe_, dir_ / "Gone/Ferrolune.app"};
  auto watched = watch_for_new_version(paths, [] { return false; });
  ASSERT_FALSE(watched);
  EXPECT_TRUE(watched.error().full().starts_with("can't watch " + (dir_ / "Gone").string() + ": "))
      << watched.error().full();
}

TEST(RunHealth, TheExitStatusIsTheVerdict) {
  ferrolune::testing::TempDir dir{"ferrolune-run-health"};
  struct Case {
    const char* name;
    std::string script;
    std::string verdict;
  };
  const Case cases[] = {
      {"passes", "#!/bin/sh\n[ \"$1\" = health ] && exit 0\nexit 3\n", "pass"},
      {"fails", "#!/bin/sh\nexit 1\n", "its own check failed"},
      {"killed by a signal", "#!/bin/sh\nkill -9 $$\n", "its own check failed"},
      {"hangs", "#!/bin/sh\nexec sleep 30\n", "its own check didn't finish"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir / "ferrolune", c.script);
    auto r = run_health(dir / "ferrolune", std::chrono::milliseconds(1500));
    EXPECT_EQ(r ? "pass" : r.error().full(), c.verdict);
  }
  auto missing = run_health(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().full().starts_with("it wouldn't start: ")) << missing.error().full();
}

}  // namespace
}  // namespace ferrolune::update
