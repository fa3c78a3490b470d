// Files written to while they are backed up, met as a throwaway user with
// the real program on ext4, which can't clone a file to hold it still: a
// log appended to while `backup-now` reads it is saved as it was when the
// pass reached it, a larger true copy each pass after its first, never a
// mix of two generations when it is rotated, and `versions` doesn't call a
// copy the file has moved on from its current version; a restore names a
// file saved while it never held still. A file rewritten in its middle
// throughout the agent's pass keeps the copy the backup had, and neither
// `status` nor `versions` says otherwise. A file of pages appended to and
// rewritten in place while it is read is never saved as a mix of the two
// moments unsaid.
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
#include <random>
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

// A file of 4 KiB pages written as a database or a disk image is: a page
// appended at the end, then the page that counts the pages rewritten in
// place. The count lies at 10 MiB, past the 8 MiB a pass reads at once, so
// a change made while the pass waits after its first read lies ahead of it.
class PageFile {
 public:
  static constexpr size_t kPage = 4096;
  static constexpr size_t kCountAt = 2560;  // the count's page: 10 MiB in

  // A file of `pages` pages, the user's.
  PageFile(fs::path file, size_t pages, const ThrowawayUser& user) : file_(std::move(file)) {
    std::ofstream out(file_, std::ios::binary);
    for (size_t n = 0; n < pages; ++n) out << page(n, pages);
    out.close();
    EXPECT_EQ(::chown(file_.c_str(), user.uid(), user.gid()), 0) << file_;
  }
  const fs::path& path() const { return file_; }
  // A page at the end, then the count rewritten to include it.
  void append() {
    const size_t pages = fs::file_size(file_) / kPage;
    std::ofstream(file_, std::ios::binary | std::ios::app) << page(pages, pages + 1) << std::flush;
    std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(kCountAt * kPage));
    out << page(kCountAt, pages + 1) << std::flush;
  }
  // The pages a copy's count names.
  static size_t count_in(const std::string& copy) {
    if (copy.size() < (kCountAt + 1) * kPage) return 0;
    return std::strtoull(copy.c_str() + kCountAt * kPage + 6, nullptr, 10);
  }
  // Whether a copy holds every page its count names: a copy made of two
  // moments, the count after an append and the pages before it, doesn't.
  static bool whole(const std::string& copy) {
    const size_t count = count_in(copy);
    return count > kCountAt && count * kPage == copy.size();
  }

 private:
  // Page `n` of a file of `pages`: the count's page says how many there
  // are, every other page holds bytes of its own.
  static std::string page(size_t n, size_t pages) {
    std::string bytes(kPage, '\0');
    if (n == kCountAt) {
      const std::string count = fmt::format("pages {}\n", pages);
      bytes.replace(0, count.size(), count);
      return bytes;
    }
    std::mt19937 random(static_cast<uint32_t>(n));
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  }

  const fs::path file_;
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
  // Appends numbered lines that say `what` to a file, at least `bytes` of
  // them, as a program writing its log does.
  static void append_lines(const fs::path& file, std::string_view what, uintmax_t bytes) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    std::string text;
    for (uint64_t n = 0; text.size() < bytes; ++n) {
      text += fmt::format("{} line {} of what the program did\n", what, n);
    }
    out << text;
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

// The log's first copy has no earlier one to show that the log only grows:
// it is saved with the mark that says it may not be whole, and named. Each
// pass after saves it whole, as it was when the pass reached it.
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
  // The notes never held still, and the log's first copy can't be vouched
  // for: both are named.
  std::string screen;
  const fs::path out = home() / "Restored-1";
  ASSERT_EQ(at_terminal({"restore", folder_.string(), "--to", out.string(), "--at", "1"}, &screen),
            0)
      << screen;
  const std::optional<fs::path> notes_back = find_below(out, "notes.txt");
  ASSERT_TRUE(notes_back) << screen;
  const std::optional<fs::path> first_back = find_below(out, "app.log");
  ASSERT_TRUE(first_back) << screen;
  EXPECT_NE(screen.find("2 of them kept changing while they were backed up, so may hold two "
                        "moments at once. Open them to check:\r\n  " +
                        first_back->string() + "\r\n  " + notes_back->string() + "\r\n"),
            std::string::npos)
      << screen;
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

  // Rotated by copying and truncating while a pass reads it, once the pass
  // has read its first 8 MiB: the copy saved is one generation or the
  // other, never the start of one and the end of the other.
  constexpr std::string_view kRead = "chunking.read";
  const fs::path rotated = folder_ / "app.log.1";
  append_lines(log, "before rotating", 9 << 20);
  {
    ForkedProgram backup(*user_, {"backup-now"}, {std::string(kRead)});
    ASSERT_TRUE(backup.wait_until_reached(kRead)) << backup.terminal().screen();
    fs::copy_file(log, rotated);
    EXPECT_EQ(::chown(rotated.c_str(), user_->uid(), user_->gid()), 0) << rotated;
    fs::resize_file(log, 0);
    append_lines(log, "after rotating", fs::file_size(rotated) + (1 << 20));
    ASSERT_TRUE(backup.release(kRead));
    EXPECT_EQ(backup.finish(), 0) << backup.terminal().screen();
  }
  const std::string before = read(rotated);
  const std::string after = read(log);
  // Kept as the backup had it, the pass may have saved no snapshot.
  const std::optional<std::string> saved = restored(log);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(before.starts_with(*saved) || after.starts_with(*saved)) << saved->size();
  // Quiet, the next pass saves both generations as they are.
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  const fs::path last = home() / "Restored-last";
  ASSERT_EQ(at_terminal({"restore", folder_.string(), "--to", last.string()}, &screen), 0)
      << screen;
  const std::optional<fs::path> log_back = find_below(last, "app.log");
  const std::optional<fs::path> rotated_back = find_below(last, "app.log.1");
  ASSERT_TRUE(log_back && rotated_back) << screen;
  EXPECT_TRUE(read(*log_back) == after);
  EXPECT_TRUE(read(*rotated_back) == before);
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

// A page file changed while `backup-now` reads it, a page appended and then
// its count rewritten ahead of the read: whatever the pass saves is a state
// the file had, or is said not to be. A file the backup holds no earlier
// version of is saved with the mark that says it may not be whole, and the
// restore names it; one it holds keeps that last whole version, said so,
// and what was read and dropped doesn't count as new.
TEST_F(BusyFiles, APageFileChangedInPlaceAsItGrowsIsNeverSavedAsAMix) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out";
  constexpr std::string_view kRead = "chunking.read";
  // The pass waits after its first read of the file; the file changes.
  auto changed_while_read = [&](PageFile& file) {
    ForkedProgram backup(*user_, {"backup-now"}, {std::string(kRead)});
    EXPECT_TRUE(backup.wait_until_reached(kRead)) << backup.terminal().screen();
    file.append();
    EXPECT_TRUE(backup.release(kRead));
    EXPECT_EQ(backup.finish(), 0) << backup.terminal().screen();
    return backup.terminal().screen();
  };
  PageFile pages(folder_ / "pages.db", 2816, *user_);
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  const std::string first = read(pages.path());
  ASSERT_TRUE(PageFile::whole(first));

  // Never backed up before: saved with the mark, and said to be.
  PageFile fresh(folder_ / "new.db", 2816, *user_);
  screen = changed_while_read(fresh);
  EXPECT_NE(screen.find("new.db: kept changing while it was read, so this copy may not be "
                        "whole. It'll be read again"),
            std::string::npos)
      << screen;
  const fs::path out = home() / "Restored-2";
  ASSERT_EQ(at_terminal({"restore", fresh.path().string(), "--to", out.string(), "--at", "2"},
                        &screen),
            0)
      << screen;
  const std::optional<fs::path> back = find_below(out, "new.db");
  ASSERT_TRUE(back) << screen;
  EXPECT_NE(screen.find("1 of them kept changing while they were backed up, so may hold two "
                        "moments at once. Open them to check:\r\n  " +
                        back->string() + "\r\n"),
            std::string::npos)
      << screen;
  fs::remove(fresh.path());

  // Backed up before: changed since, and again while it is read. The last
  // whole version stays and is said to; nothing read is new to the backup.
  pages.append();
  screen = changed_while_read(pages);
  EXPECT_NE(screen.find("pages.db: kept changing while it was read, so the last whole version "
                        "stays. It'll be tried again"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find(" protected, 0 KB new.\r\n"), std::string::npos) << screen;
  const std::optional<std::string> kept = restored_at(pages.path(), 3);
  ASSERT_TRUE(kept);
  EXPECT_EQ(PageFile::count_in(*kept), PageFile::count_in(first));
  EXPECT_TRUE(*kept == first);

  // Quiet again, it is saved as it is now.
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  const std::optional<std::string> now = restored_at(pages.path(), 4);
  ASSERT_TRUE(now);
  EXPECT_TRUE(PageFile::whole(*now));
  EXPECT_TRUE(*now == read(pages.path()));
}

}  // namespace
}  // namespace ferrolune::testing
