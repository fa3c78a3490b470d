/*
 * Checks the program's log on real files in a temporary folder: the shape of a line, rotation,
 * writes from many threads, redaction and reading the tail. A fake clock and fixed keys make each
 * stamp and path word predictable, so most tests compare whole files byte for byte. say() appends
 * what line() returns for the same input, and the tests lean on that to build the text they
 * expect. tail() is tested on files written by hand, so its results don't depend on the writer.
 */
#include "core/state/logs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/state/state_home.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_keys.h"

namespace ferrolune::logs {
namespace {
namespace fs = std::filesystem;
using testing::mode_of;
using testing::size_file;
using testing::StateHome;

constexpr int64_t kNow = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

using testing::fixed_keys;

// getline drops the line feed and gives no empty line after the last one, so "a\nb\n" counts as 2
// lines. A carriage return stays in the line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class LogsTest : public ::testing::Test {
 protected:
  // The members below are built from this one in order of declaration, so dir_ must stay first,
  // and folder_ before log_ and older_.
  testing::TempDir dir_{"ferrolune-logs"};
  platform::FakeClock clock_{kNow};
  fs::path folder_ = folder_in(dir_.path());
  fs::path log_ = folder_ / "ferrolune.log";
  fs::path older_ = folder_ / "ferrolune.1.log";
  // Each call gives a new object on the same folder with the same keys, so a test can meet files
  // left by an earlier one, as after a restart.
  Logs make() { return Logs(folder_, Redactor::of(fixed_keys()), clock_); }
};

TEST(LogsTime, Utc) {
  struct Case {
    uint64_t seconds;
    const char* text;
  };
  // The cases sit on the edges of the calendar: 2000 is a leap year although it ends a century,
  // 2100 is not, so 1 March follows 28 February there. Years grow past four digits without being
  // cut, up to the largest 64-bit count.
  const Case cases[] = {
      {0, "1970-01-01 00:00:00Z"},
      {86'399, "1970-01-01 23:59:59Z"},
      {951'782'400, "2000-02-29 00:00:00Z"},
      {1'709'251'199, "2024-02-29 23:59:59Z"},
      {4'107'542'400, "2100-03-01 00:00:00Z"},
      {253'402'300'799, "9999-12-31 23:59:59Z"},
      {253'402'300'800, "10000-01-01 00:00:00Z"},
      {18'446'744'073'709'551'615u, "584554051223-11-09 07:00:15Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(utc(c.seconds), c.text) << c.seconds;
}

TEST_F(LogsTest, GoldenLine) {
  Logs logs = make();
  logs.say("pass", "Saved 3 files from /Users/anna/Documents");
  // The path runs to the end of the line and becomes one keyed word. redactor_test.cc expects the
  // same word for this path, so a change to the hash or to the key breaks both.
  EXPECT_EQ(StateHome::read(log_), "2023-11-14 22:13:20Z pass Saved 3 files from path:7408e37dec8a\n");
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(log_), 0600u);
}

// The limit counts characters, not bytes: 2000 of the two-byte letter are 4000 bytes and stay
// whole. The three dots come on top, so a cut text is 2003 characters long. CR and LF each become
// a blank of their own, which keeps one message on one line.
TEST_F(LogsTest, TextIsOneLineOfAtMost2000Characters) {
  const std::string prefix = "2023-11-14 22:13:20Z k ";
  const std::string e = "\xC3\xA9";  // one character, two bytes
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"2000 characters stay whole", repeat(e, 2000), repeat(e, 2000)},
      {"2001 characters are cut", repeat(e, 2001), repeat(e, 2000) + "..."},
      {"CR LF becomes two blanks", "one\r\ntwo\nthree\rfour", "one  two three four"},
      {"breaks count before the cut", repeat("\n", 2001), repeat(" ", 2000) + "..."},
  };
  Logs logs = make();
  for (const Case& c : cases) {
    EXPECT_EQ(logs.line("k", c.text), prefix + c.want + "\n") << c.name;
  }
}

TEST_F(LogsTest, RotatesAtExactly16MiB) {
  Logs logs = make();
  // This line is 25 bytes: 20 for the stamp and 5 for " k x" and its line feed. The file is
  // therefore sized 25 bytes short of the limit.
  const std::string line = logs.line("k", "x");
  // A line that brings the file to 16 MiB exactly still goes in.
  size_file(log_, kRotateAbove - line.size());
  {
    // Made after the file got its size, so this object starts out with a nearly full log.
    Logs first = make();
    first.say("k", "x");
    EXPECT_EQ(fs::file_size(log_), kRotateAbove);
    EXPECT_FALSE(fs::exists(older_));
    // One more line would pass the limit, so the full file becomes the older one first and this
    // line opens a new log.
    first.say("k", "y");
    EXPECT_EQ(fs::file_size(older_), kRotateAbove);
    EXPECT_EQ(StateHome::read(log_), logs.line("k", "y"));
  }
  // The next rotation drops the older generation.
  size_file(log_, kRotateAbove);
  Logs second = make();
  second.say("k", "z");
  EXPECT_EQ(fs::file_size(older_), kRotateAbove);
  EXPECT_EQ(StateHome::read(log_), logs.line("k", "z"));
}

TEST_F(LogsTest, LinesLostWhileTheFolderCannotBeMadeThenWrittenAgain) {
  fs::create_directories(dir_.path());
  // A plain file in the folder's place makes creating the folder fail.
  std::ofstream(folder_) << "not a folder";
  Logs logs = make();
  logs.say("k", "lost");
  fs::remove(folder_);
  // The same object must try the folder again on this call. The log then holds this line alone:
  // the lost one was not kept back for later.
  logs.say("k", "kept");
  EXPECT_EQ(StateHome::read(log_), logs.line("k", "kept"));
}

TEST_F(LogsTest, ConcurrentWritersLoseAndInterleaveNothing) {
  constexpr int kThreads = 8;
  // All the lines together come to about 3 MB, well under the rotation limit, so the whole output
  // is still in one file when it is read.
  constexpr int kLines = 2000;
  Logs logs = make();
  {
    // The inner block ends the threads' lifetime: jthread joins when destroyed, so every line is
    // written before the file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logs, t] {
        for (int i = 0; i < kLines; ++i) {
          logs.say("k", "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                            std::string(static_cast<size_t>(i % 300), '#'));
        }
      });
    }
  }
  const std::regex shape(R"(2023-11-14 22:13:20Z k thread (\d) line (\d+) (#*))");
  std::map<int, std::vector<bool>> seen;
  std::vector<std::string> lines = lines_of(StateHome::read(log_));
  ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    int t = std::stoi(m[1]);
    int i = std::stoi(m[2]);
    // The run of # signs has a length that follows from the line number, so a line cut short or
    // mixed with another shows.
    EXPECT_EQ(m[3].length(), i % 300);
    auto& marks = seen[t];
    marks.resize(kLines);
    // No pair of thread and line may come twice. With 16,000 lines in all, that also means none is
    // missing.
    EXPECT_FALSE(marks[static_cast<size_t>(i)]);
    marks[static_cast<size_t>(i)] = true;
  }
  EXPECT_EQ(seen.size(), size_t{kThreads});
}

// 1,000 lines about random paths under a real folder: no path, and no name
// of one longer than 3 bytes, reaches the file.
TEST_F(LogsTest, NoPathInClear) {
  std::mt19937 rng(24);
  // Names start with a letter that is no hex digit, so a name cannot turn up
  // inside a hash by chance. A quote stands between letters, as in "Anna's":
  // a quote before a blank closes a quoted path, so the words after it are
  // no longer the path's.
  const std::vector<std::string> letters = {"g", "h", "k", "m", "q", "t", "w", "z", "G", "K", "R",
                                            "W", "\xC3\xA9", "\xE6\x96\x87", "\xD0\x96"};
  // No slash is among these, as it would split one name into two.
  std::vector<std::string> others = letters;
  for (const char* o : {"0", "7", " ", "-", "_", ".", ",", "(", ")", "[", "]", "=", "+", "@"}) {
    others.push_back(o);
  }
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  };
  auto name = [&] {
    std::string n = pick(letters);
    // One letter and at least 3 more draws make a name of 4 bytes or more, so the check at the
    // end, which passes over parts of up to 3 bytes, covers every generated name.
    size_t length = std::uniform_int_distribution<size_t>(3, 12)(rng);
    for (size_t i = 0; i < length; ++i) {
      n += std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? "'" + pick(letters) : pick(others);
    }
    return n;
  };
  const std::vector<std::string> forms = {
      "Saved {}",
      "open {}: No such file or directory (os error 2)",
      "read {}: Connection timed out (os error 110)",
      "couldn't read \"{}\": Permission denied",
      "kept out '{}' (large)",
      "`{}` changed while it was read",
      "file={} skipped",
      "{}",
  };
  std::vector<fs::path> paths;
  Logs logs = make();
  for (int i = 0; i < 1000; ++i) {
    fs::path p = dir_.path();
    size_t depth = std::uniform_int_distribution<size_t>(1, 5)(rng);
    for (size_t d = 0; d < depth; ++d) p /= name();
    paths.push_back(p);
    // The eight forms take turns, 125 lines each.
    std::string form = forms[static_cast<size_t>(i) % forms.size()];
    form.replace(form.find("{}"), 2, p.string());
    logs.say("problem", form);
  }
  const std::string log = StateHome::read(log_);
  // Without this count, an empty log would pass the search below.
  ASSERT_EQ(lines_of(log).size(), 1000u);
  for (const fs::path& p : paths) {
    ASSERT_EQ(log.find(p.string()), std::string::npos) << p;
    for (const fs::path& part : p) {
      if (part.string().size() > 3) {
        ASSERT_EQ(log.find(part.string()), std::string::npos) << part;
      }
    }
  }
}

TEST_F(LogsTest, Tail) {
  EXPECT_TRUE(tail(dir_.path(), 10).empty());
  fs::create_directories(folder_);
  std::ofstream(older_) << "old 1\nold 2\n";
  std::ofstream(log_) << "new 1\r\nnew \xFF\n";
  // Three lines reach back over the rotation: one from the older file, then both new ones. The
  // carriage return is gone, and the byte that isn't UTF-8 has become the replacement character.
  EXPECT_EQ(tail(dir_.path(), 3), (std::vector<std::string>{"old 2", "new 1", "new \xEF\xBF\xBD"}));
  EXPECT_EQ(tail(dir_.path(), 100).size(), 4u);
  EXPECT_TRUE(tail(dir_.path(), 0).empty());
}

TEST_F(LogsTest, TailReadsTheLastMiBAndDropsTheCutLine) {
  fs::create_directories(folder_);
  std::string text;
  // The text goes 5000 bytes past the limit, so tail() can't return all of it.
  for (int i = 0; text.size() <= kTailBytes + 5000; ++i) {
    text += "line " + std::to_string(i) + " " + std::string(90, 'x') + "\n";
  }
  std::ofstream(log_) << text;
  // A count far above the number of lines leaves the byte limit to decide.
  std::vector<std::string> lines = tail(dir_.path(), 1'000'000);
  std::vector<std::string> all = lines_of(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), all.back());
  // Every line given is whole, and they are the last ones.
  std::vector<std::string> last(all.end() - static_cast<ptrdiff_t>(lines.size()), all.end());
  EXPECT_EQ(lines, last);
  size_t bytes = 0;
  for (const std::string& l : lines) bytes += l.size() + 1;
  EXPECT_LE(bytes, kTailBytes);
  // A line here is about 100 bytes, so dropping the one cut line costs less than the 200 allowed.
  // A larger gap would mean that whole lines were lost.
  EXPECT_GT(bytes, kTailBytes - 200);
}

}  // namespace
}  // namespace ferrolune::logs
