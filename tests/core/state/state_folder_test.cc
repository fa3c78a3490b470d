#include "core/state/state_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/state/keychain.h"
#include "core/state/save.h"
#include "platform/fd.h"
#include "tests/core/state/state_home.h"
#include "tests/support/crash.h"
#include "tests/support/power_cut_disk.h"

namespace ferrolune::config {
namespace {
namespace fs = std::filesystem;
using testing::StateHome;
using testing::mode_of;

TEST(StateFolder, PlacesUnderTheHomeFolder) {
  config::Home home = fs::path("/home/anna");
  EXPECT_EQ(app_support_dir(home).value(), "/home/anna/Library/Application Support/Ferrolune");
  EXPECT_EQ(config_path(home).value(),
            "/home/anna/Library/Application Support/Ferrolune/config.json");
  EXPECT_EQ(socket_path(home).value(),
            "/home/anna/Library/Application Support/Ferrolune/control.sock");
  for (auto r : {home_dir(std::nullopt), app_support_dir(std::nullopt), config_path(std::nullopt),
                 socket_path(std::nullopt)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "there's no home folder for this user");
  }
  EXPECT_EQ(write_atomic(as_bytes("{}"), std::nullopt).error().message(),
            "there's no home folder for this user");
}

TEST(StateFolder, WriteAtomicMakesTheFolderAndAPrivateFile) {
  StateHome h;
  ASSERT_TRUE(write_atomic(as_bytes("first"), h.home()));
  EXPECT_EQ(StateHome::read(h.settings()), "first");
  // An old file, and a temporary left by a write cut short, both open to all.
  ::chmod(h.settings().c_str(), 0644);
  h.write(h.folder() / "config.tmp", "half");
  ::chmod((h.folder() / "config.tmp").c_str(), 0644);
  ASSERT_TRUE(write_atomic(as_bytes("second"), h.home()));
  EXPECT_EQ(StateHome::read(h.settings()), "second");
  EXPECT_EQ(mode_of(h.settings()), 0600);
  EXPECT_FALSE(fs::exists(h.folder() / "config.tmp"));
}

TEST(StateFolder, FailedWriteKeepsTheOldFile) {
  StateHome h;
  ASSERT_TRUE(write_atomic(as_bytes("old"), h.home()));
  fs::create_directory(h.folder() / "config.tmp");  // the temporary can't be opened
  Result<void> r = write_atomic(as_bytes("new"), h.home());
  ASSERT_FALSE(r);
  EXPECT_EQ(os_code(r.error()), EISDIR);
  EXPECT_EQ(StateHome::read(h.settings()), "old");
}

// A save killed at any moment leaves the old settings or the new ones,
// never an empty or half-written file.
TEST(StateFolder, KilledSaveLeavesOldOrNew) {
  std::mt19937 random(12345);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    StateHome h;
    Config a;
    a.store = LocalStore{"/backup", false};
    a.host = "a";
    a.sources = {"/home/a"};
    Config b = a;
    b.host = std::string(5000, 'b');  // long enough to be written in parts
    ASSERT_TRUE(save(a, h.home()));
    testing::CrashChild child([&](int report_fd) {
      testing::send_report(report_fd, 1);
      for (int i = 0;; ++i) (void)save(i % 2 ? a : b, h.home());
    });
    ASSERT_EQ(child.report<int>(), 1);
    child.kill_after(std::chrono::microseconds(random() % 20000));
    std::string text = StateHome::read(h.settings());
    Result<Config> read = json::deserialize_json<Config>(text);
    ASSERT_TRUE(read) << "after the kill config.json holds: " << text.substr(0, 80);
    EXPECT_TRUE(*read == a || *read == b);
  }
}

// Saves cut off by a power cut at every step: once a save is acknowledged,
// the file holds it or a later one.
TEST(StateFolder, AcknowledgedSettingsOutliveAPowerCutAtEveryStep) {
  Config a;
  a.store = LocalStore{"/backup", false};
  a.host = "a";
  Config b = a;
  b.host = "b";
  for (uint64_t step = 1;; ++step) {
    SCOPED_TRACE(step);
    StateHome h;
    testing::PowerCutDisk power(*h.home(), testing::PowerCutDisk::Tail::Zeros);
    power.cut_at(step);
    int acknowledged = 0;
    {
      platform::UseDisk use(power);
      if (save(a, h.home())) ++acknowledged;
      if (acknowledged == 1 && save(b, h.home())) ++acknowledged;
    }
    const bool went = power.power_went();
    power.cut();
    Result<Config> read = json::deserialize_json<Config>(StateHome::read(h.settings()));
    if (acknowledged == 0) continue;
    ASSERT_TRUE(read) << "config.json holds: " << StateHome::read(h.settings());
    const std::set<std::string> allowed = acknowledged == 2 ? std::set<std::string>{"b"}
                                                            : std::set<std::string>{"a", "b"};
    EXPECT_TRUE(allowed.contains(read->host)) << read->host;
    if (!went) break;
  }
}

// Writers in several processes at once (the agent and a front end) share
// the temporary; every write still succeeds, and config.json only ever
// holds one writer's bytes whole.
TEST(StateFolder, WritersInSeveralProcessesNeverTearTheFile) {
  constexpr int kWriters = 4;
  constexpr int kWrites = 60;
  StateHome h;
  // Each writer its own letter and length, so a torn file shows.
  auto content = [](int writer) {
    const size_t size = 200'000 + 10'000 * static_cast<size_t>(writer);
    return std::string(size, static_cast<char>('a' + writer));
  };
  ASSERT_TRUE(write_atomic(as_bytes(content(0)), h.home()));
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failed = 0;
      for (int i = 0; i < kWrites; ++i) {
        failed += write_atomic(as_bytes(content(w)), h.home()) ? 0 : 1;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  auto whole = [&](const std::string& text) {
    if (text.empty()) return false;
    const int w = text.front() - 'a';
    return w >= 0 && w < kWriters && text == content(w);
  };
  int torn = 0;
  for (int read = 0; read < 200; ++read) torn += whole(StateHome::read(h.settings())) ? 0 : 1;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
  }
  EXPECT_EQ(torn, 0);
  EXPECT_TRUE(whole(StateHome::read(h.settings())));
}

// Whether config.lock could be taken now through an open file of its own,
// as another process takes it.
bool free_to_others(const StateHome& h) {
  platform::Fd fd(::open((h.folder() / "config.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  return fd.ok() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// A reload, change and save holds the writers' lock, and its save takes the
// lock again on the same thread: that inner holder, when it ends, must not
// let the lock go under the outer one.
TEST(StateFolder, TheWritersLockCountsInHoldersOnTheSameThread) {
  StateHome h;
  {
    const auto outer = SettingsWriteLock::take(h.home());
    ASSERT_TRUE(outer);
    EXPECT_FALSE(free_to_others(h));
    {
      const auto inner = SettingsWriteLock::take(h.home());
      ASSERT_TRUE(inner);
      ASSERT_TRUE(write_atomic(as_bytes("{}"), h.home()));
    }
    EXPECT_FALSE(free_to_others(h));
  }
  EXPECT_TRUE(free_to_others(h));
}

TEST(StateFolder, WordsPending) {
  StateHome h;
  keys::Keys keys = keys::Keys::generate();
  keys::Keys others = keys::Keys::generate();
  EXPECT_EQ(mark_words_pending(keys, h.home()).error().message(),
            "there's no key on this computer to hold a note to");
  EXPECT_FALSE(words_pending(keys, h.home()));
  h.keep(keys);
  ASSERT_TRUE(mark_words_pending(keys, h.home()));
  EXPECT_TRUE(words_pending(keys, h.home()));
  EXPECT_FALSE(words_pending(others, h.home()));
  EXPECT_FALSE(words_pending(keys, std::nullopt));
  ASSERT_TRUE(clear_words_pending(h.home()));
  EXPECT_FALSE(words_pending(keys, h.home()));
  EXPECT_FALSE(fs::exists(h.folder() / "words-pending"));
  EXPECT_TRUE(clear_words_pending(h.home()));  // already gone
}

TEST(StateFolder, IsInAppSupport) {
  StateHome h;
  fs::create_directories(h.folder());
  fs::create_directory_symlink(h.folder(), *h.home() / "link");
  struct Case {
    fs::path path;
    bool inside;
  };
  const Case cases[] = {
      {h.folder(), true},
      {h.folder() / "not/there/yet", true},
      {*h.home() / "link", true},
      {*h.home() / "link/cache", true},
      {h.folder() / "../Ferrolune/x", true},
      {h.folder().string() + "2", false},
      {h.folder().string() + " Backup/x", false},
      {*h.home() / "Library", false},
      {"/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_in_app_support(c.path, h.home()), c.inside) << c.path;
  EXPECT_FALSE(is_in_app_support(h.folder(), std::nullopt));
}

TEST(StateFolder, ResolveExisting) {
  StateHome h;
  fs::path home = fs::canonical(*h.home());
  fs::create_directories(home / "a");
  fs::create_directory_symlink(home / "a", home / "l");
  EXPECT_EQ(resolve_existing(home / "l"), home / "a");
  EXPECT_EQ(resolve_existing(home / "l/x/y"), home / "a/x/y");
  EXPECT_EQ(resolve_existing(home / "l/x/./../y"), home / "a/x/y");  // dropped, not followed
  EXPECT_EQ(resolve_existing("no-such/relative"), "no-such/relative");
}

TEST(StateFolder, TrimEndpoint) {
  S3Config bucket{"https://s3.example.com", "r", "b", "k", "s", "p/"};
  for (const char* endpoint :
       {"https://s3.example.com", "https://s3.example.com/", "https://s3.example.com//"}) {
    S3Config given = bucket;
    given.endpoint = endpoint;
    EXPECT_EQ(trim_endpoint(given), bucket) << endpoint;
  }
  bucket.endpoint = "///";
  EXPECT_EQ(trim_endpoint(bucket).endpoint, "");
}

}  // namespace
}  // namespace ferrolune::config
