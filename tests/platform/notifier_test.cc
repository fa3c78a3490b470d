/*
 * Checks posts that are made as files: each post writes a running count into a file named after
 * it, in a folder made on demand, so a follower can watch that folder through inotify. The tests
 * post directly or through announce_status and read the outcome back from disk. The rest covers
 * posts that have to vanish quietly, because the name is no plain file name, a link sits under it,
 * or the folder cannot be made.
 */
#include "platform/notifier.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/backup/surroundings.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Notifier, APostIsSeenByAFollowerWatchingTheFolder) {
  testing::TempDir dir;
  const fs::path folder = dir / "announcements";
  FileNotifier notifier(folder);
  notifier.post("com.ferrolune.status");  // makes the folder
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_text(folder / "com.ferrolune.status"), "1\n");

  // inotify can only watch a folder that exists, so the first post has to come before this.
  // IN_CLOSE_WRITE reports a file once its writer closes it, when the new count is complete.
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE), 0);
  surroundings::announce_status(notifier);
  pollfd p{watch, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  alignas(inotify_event) char buffer[4096];
  ssize_t n = ::read(watch, buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  // The first event must already carry the post's own name; a helper file written in this folder
  // beforehand would show up here instead.
  EXPECT_STREQ(reinterpret_cast<inotify_event*>(buffer)->name, "com.ferrolune.status");
  ::close(watch);
  EXPECT_EQ(read_text(folder / "com.ferrolune.status"), "2\n");
}

TEST(Notifier, NamesThatAreNoPlainFileNameAreDropped) {
  testing::TempDir dir;
  FileNotifier notifier(dir / "announcements");
  for (const char* name : {"", ".", "..", "../escape", "a/b"}) notifier.post(name);
  EXPECT_FALSE(fs::exists(dir / "escape"));
  // Not even the folder appears, so a bad name is turned down before anything is created.
  EXPECT_FALSE(fs::exists(dir / "announcements"));

  // A link planted under the name is not followed.
  fs::create_directories(dir / "announcements");
  // The link dangles on purpose: a write that followed it would create the target, which is what
  // the check below looks for.
  fs::create_symlink(dir / "target", dir / "announcements" / "linked");
  notifier.post("linked");
  EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST(Notifier, APostThatCannotBeWrittenIsDropped) {
  FileNotifier notifier("/proc/nonexistent/announcements");
  notifier.post("com.ferrolune.status");  // no failure comes back, and nothing breaks
  RecordingNotifier recorder;
  surroundings::announce_status(recorder);
  surroundings::announce_status(recorder);
  EXPECT_EQ(recorder.posted(),
            (std::vector<std::string>{"com.ferrolune.status", "com.ferrolune.status"}));
}

}  // namespace
}  // namespace ferrolune::platform
