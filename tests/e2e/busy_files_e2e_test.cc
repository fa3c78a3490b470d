// Files written to while they are backed up, met as a throwaway user with
// the real program on ext4, which can't clone a file to hold it still: a
// log appended to while `backup-now` reads it is saved as it was when the
// pass reached it, a larger true copy each pass, and `versions` doesn't call
// a copy the file has moved on from its current version; a restore names a
// file saved while it never held still. A file rewritten in its middle
// throughout the agent's pass keeps the copy the backup had, and neither
// `status` nor `versions` says otherwise.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/sync_point.h"
#include "tests/e2e/forked_program.h"
#include "tests/e2e/running_agent.h"
#include "tests/support/eventually.h"
#include "tests/support/private_mount.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kReadDone = "chunking.read_done";
constexpr std::string_view kPassBegins = "worker.pass_begins";

// Appends a line to a file every 2 ms on a thread of its own, as a program
// writing its log does, until it goes.
class Appender {
 public:
  explicit Appender(fs::path file)
      : file_(std::move(file)), thread_([this](std::stop_token stop) { run(stop); }) {}
  // Whether the file grows past `bytes`.
  bool grows_past(uintmax_t bytes) const {
    return eventually([&] { return fs::file_size(file_) > bytes; });
  }

 private:
  void run(const std::stop_token& stop) {
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    for (uint64_t n = 0; !stop.stop_requested(); ++n) {
      out << "line " << n << " of what the program did\n" << std::flush;
      std::this_thread::sleep_for(2ms);
    }
  }

  const fs::path file_;
  std::jthread thread_;
};

// Writes over the middle of a file every 2 ms on a thread of its own, as a
// database does, until it goes: the file's size stays, its time moves on.
class Rewriter {
 public:
  explicit Rewriter(fs::path file)
      : file_(std::move(file)),
        middle_(fs::file_size(file_) / 2),
        thread_([this](std::stop_token stop) { run(stop); }) {}
  // Whether the file is written to after it had the time `then`.
  bool written_after(fs::file_time_type then) const {
    return eventually([&] { return fs::last_write_time(file_) > then; });
  }

 private:
  void run(const std::stop_token& stop) {
    std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
    for (uint64_t n = 0; !stop.stop_requested(); ++n) {
      out.seekp(static_cast<std::streamoff>(middle_));
      out << "record " << n << std::flush;
      std::this_thread::sleep_for(2ms);
    }
  }

  const fs::path file_;
  const uintmax_t middle_;
  std::jthread thread_;
};

// Only the folder of busy files is protected, and it lies on ext4: the
// home's own disk when that is ext4, else an ext4 image mounted for the test.
class BusyFiles : public RunningAgent {
 protected:
  void SetUp() override {
    RunningAgent::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    folder_ = home() / "Logs";
    fs::create_directories(folder_);
    if (!on_ext4(folder_)) {
      if (std::optional<std::string> why =
              disk_.mount_image("mkfs.ext4 -q -F", 64, user_->uid(), user_->gid())) {
        GTEST_SKIP() << "needs ext4: " << *why;
      }
      // A folder of its own: the image's top holds a lost+found that the
      // user can't read.
      folder_ = disk_.path() / "Logs";
      fs::create_directories(folder_);
    }
    give_home_to(*user_);
    edit_settings([&](json::Value& o) {
      o["sources"] = json::Value::array({folder_.string()});
      o["only_sources"] = true;
    });
    std::string screen;
    ASSERT_EQ(at_terminal({"settings", "accept"}, &screen), 0) << screen;
  }
  static bool on_ext4(const fs::path& folder) {
    struct statfs st {};
    return ::statfs(folder.c_str(), &st) == 0 && st.f_type == EXT4_SUPER_MAGIC;
  }
  // A file of the folder with `bytes` of text, the user's.
  fs::path file_of(const std::string& name, size_t bytes) {
    const fs::path file = folder_ / name;
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
    EXPECT_EQ(::chown(file.c_str(), user_->uid(), user_->gid()), 0) << file;
    return file;
  }
  // The file as `restore` brings it back from snapshot `seq`.
  std::optional<std::string> restored_at(const fs::path& file, int seq) {
    const fs::path out = home() / ("Restored-" + std::to_string(seq));
    std::string screen;
    EXPECT_EQ(at_terminal({"restore", file.string(), "--to", out.string(), "--at",
                           std::to_string(seq)},
                          &screen),
              0)
        << screen;
    std::optional<fs::path> back = find_below(out, file.filename().string());
    if (!back) return std::nullopt;
    return read(*back);
  }

  SmallDisk disk_;
  fs::path folder_;
};

TEST_F(BusyFiles, ALogWrittenWhileItIsBackedUpIsSavedAsItWasEachTime) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out";
  const fs::path log = file_of("app.log", 100'000);
  // Beside it, notes written over in the middle during the first pass only.
  const fs::path notes = file_of("notes.txt", 200'000);
  for (int pass = 1; pass <= 2; ++pass) {
    // The pass waits once it has read a file, before it looks at it again.
    ForkedProgram backup(*user_, {"backup-now"}, {std::string(kReadDone)});
    Appender writer(log);
    std::optional<Rewriter> rewriter;
    if (pass == 1) rewriter.emplace(notes);
    ASSERT_TRUE(backup.wait_until_reached(kReadDone)) << backup.terminal().screen();
    // Both have moved on from what the pass listed before it read them.
    const fs::file_time_type notes_then = fs::last_write_time(notes);
    ASSERT_TRUE(writer.grows_past(fs::file_size(log)));
    if (rewriter) {
      ASSERT_TRUE(rewriter->written_after(notes_then));
    }
    ASSERT_TRUE(backup.release(kReadDone));
    EXPECT_EQ(backup.finish(), 0) << pass << backup.terminal().screen();
  }
  const std::string now = read(log);
  // The first snapshot whole: the notes never held still, and are named.
  std::string screen;
  const fs::path out = home() / "Restored-1";
  ASSERT_EQ(at_terminal({"restore", folder_.string(), "--to", out.string(), "--at", "1"}, &screen),
            0)
      << screen;
  const std::optional<fs::path> notes_back = find_below(out, "notes.txt");
  ASSERT_TRUE(notes_back) << screen;
  EXPECT_NE(screen.find("1 of them kept changing while they were backed up, so may hold two "
                        "moments at once. Open them to check:\r\n  " +
                        notes_back->string() + "\r\n"),
            std::string::npos)
      << screen;
  const std::optional<fs::path> first_back = find_below(out, "app.log");
  ASSERT_TRUE(first_back) << screen;
  const std::string first = read(*first_back);
  const std::optional<std::string> second = restored_at(log, 2);
  ASSERT_TRUE(second);
  // Each a state the log truly had: how it began, and each longer.
  EXPECT_GE(first.size(), 100'000u);
  EXPECT_GT(second->size(), first.size());
  EXPECT_GT(now.size(), second->size());
  EXPECT_TRUE(now.starts_with(first));
  EXPECT_TRUE(now.starts_with(*second));

  // The log has moved on from the newest copy: it isn't called current.
  ASSERT_EQ(at_terminal({"versions", log.string()}, &screen), 0) << screen;
  EXPECT_EQ(screen.find("this is the current version"), std::string::npos) << screen;
  EXPECT_NE(screen.find("the newest copy; the file has changed since\r\n"), std::string::npos)
      << screen;
}

TEST_F(BusyFiles, AFileThatKeepsChangingKeepsItsCopyAndIsSaidToHave) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out";
  const fs::path diary = file_of("diary.txt", 200'000);
  ForkedProgram agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const json::Value before = *status();
  const uint64_t seq = seq_of(before);
  const uint64_t success = before.value("last_success", json::Value()).get<uint64_t>();

  // The first pass read the diary once; the next waits once it has read it
  // again, while the diary is written to.
  ASSERT_TRUE(agent.hold(kReadDone));
  {
    Rewriter writer(diary);
    // Asked for, the pass doesn't wait for the changes to gather.
    ASSERT_TRUE(ask_agent({{"cmd", "run"}}));
    ASSERT_TRUE(agent.wait_until_reached(kReadDone, 2)) << log();
    // Whatever comes after this pass waits before it begins.
    ASSERT_TRUE(agent.hold(kPassBegins));
    ASSERT_TRUE(writer.written_after(fs::last_write_time(diary)));
    // A second on, so that a last backup wrongly moved on shows.
    ASSERT_TRUE(eventually([&] { return static_cast<uint64_t>(std::time(nullptr)) > success; }));
  }
  ASSERT_TRUE(agent.release(kReadDone));
  // The pass stood by the snapshot before.
  const std::string stored_again = fmt::format(" stored again for snapshot {}: ", seq);
  const std::string nothing_new = fmt::format(" nothing new since snapshot {}: ", seq);
  ASSERT_TRUE(status_until([&](const json::Value& s) {
    const std::string said = log();
    return s.value("state", "") == "idle" && (said.find(stored_again) != std::string::npos ||
                                               said.find(nothing_new) != std::string::npos);
  })) << log();

  const json::Value after = *status();
  EXPECT_EQ(seq_of(after), seq) << after;
  EXPECT_EQ(after.value("last_success", json::Value()).get<uint64_t>(), success) << after;
  ForkedProgram versions(*user_, {"versions", diary.string()});
  EXPECT_EQ(versions.finish(), 0);
  const std::string screen = versions.terminal().screen();
  EXPECT_EQ(screen.find("this is the current version"), std::string::npos) << screen;
  EXPECT_NE(screen.find("the newest copy; the file has changed since\r\n"
                        "It kept changing while it was backed up, so the newest copy was first "
                        "saved "),
            std::string::npos)
      << screen;

  ASSERT_TRUE(agent.release(kPassBegins));
  ::kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.finish(), 143);
}

}  // namespace
}  // namespace ferrolune::testing
