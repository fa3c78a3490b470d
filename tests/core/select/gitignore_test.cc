/*
 * Exercises the layers beneath the project question: the glob matcher and its single-token step,
 * the splitter that trims a text into lines, and the reader that loads a folder's .gitignore.
 * Matching and splitting run on plain strings, reading on files made in a temporary folder. A read
 * has three outcomes that the tests keep apart: content, success with no content, and an error.
 */
#include "core/select/gitignore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "tests/core/select/gitignore_fixture.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::excludes {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using fixture::kCafeComposed;
using fixture::put;

TEST(GlobMatch, MatchesWholeTextByTokens) {
  struct Case {
    std::string pattern, text;
    bool match;
  };
  // With no b in this text, a backtracking matcher would try a huge number of ways to share 2,000
  // letters among the stars before giving up.
  const std::string many_a(2'000, 'a');
  const Case cases[] = {
      {"build", "build", true},
      {"build", "buil", false},
      {"build", "builds", false},
      {"", "", true},
      {"", "a", false},
      {"b*", "build", true},
      {"*d", "build", true},
      {"*", "", true},
      {"*", "a/b", false},
      {"?", "a", true},
      {"?", "/", false},
      {"?", "", false},
      {"bu?ld", "build", true},
      {"caf?", kCafeComposed, false},  // '?' is one byte, not one character
      {"caf??", kCafeComposed, true},
      {"**", "a/b/c", true},
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"**/b", "b", true},
      {"**/b", "x/y/b", true},
      {"**/b", "xb", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a/*/b", "a/x/y/b", false},
      {"[b]", "b", false},
      {"[b]", "[b]", true},
      {"\\*", "\\x", true},
      {"\\*", "*", false},
      // Live positions, not backtracking: this stays linear.
      {"*a*a*a*a*a*a*a*a*a*a*a*a*b", many_a, false},
      {"**a**a**a**a**a**a**a**a**b", many_a + "/b", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " on " << c.text;
  }
}

TEST(GlobMatch, StepTakesOneToken) {
  struct Case {
    std::string rest;
    size_t taken;
  };
  for (const Case& c : {Case{"**/x", 3}, Case{"**x", 2}, Case{"**", 2}, Case{"*x", 1}, Case{"?", 1},
                        Case{"/x", 1}, Case{"[x", 1}}) {
    LivePositions live(4);
    EXPECT_EQ(glob_step(live, c.rest, "ab/c"), c.taken) << c.rest;
  }
}

TEST(GitignoreLines, TrimAsGitDoes) {
  // One CR goes with the line end, then the trailing spaces: the first line becomes "a", while "
  // b" keeps its leading space and one of its two CRs. An empty line stays in the list, and text
  // after the last newline still counts as a line.
  auto lines = gitignore_lines("\xEF\xBB\xBF" "a  \r\n b\r\r\n\nc\\ \n#d ");
  EXPECT_EQ(lines, (std::vector<std::string_view>{"a", " b\r", "", "c\\", "#d"}));
}

TEST(ReadGitignore, AbsentLinksAndOtherKindsReadAsNone) {
  testing::TempDir dir;
  EXPECT_EQ(read_gitignore(dir.path()).value(), std::nullopt);

  put(dir / "real", "build\n");
  fs::create_directory(dir / "link");
  fs::create_symlink(dir / "real", dir / "link" / ".gitignore");
  EXPECT_EQ(read_gitignore(dir / "link").value(), std::nullopt);

  fs::create_directories(dir / "folder" / ".gitignore");
  EXPECT_EQ(read_gitignore(dir / "folder").value(), std::nullopt);

  // A named pipe must not wait for a writer.
  fs::create_directory(dir / "pipe");
  // Asserted, since without the pipe the next check would pass merely because the file is absent.
  ASSERT_EQ(::mkfifo((dir / "pipe" / ".gitignore").c_str(), 0600), 0);
  EXPECT_EQ(read_gitignore(dir / "pipe").value(), std::nullopt);

  // The reader returns the bytes untouched; dropping the BOM and the CR is left to
  // gitignore_lines.
  put(dir / "plain" / ".gitignore", "\xEF\xBB\xBF" "build/\r\n");
  EXPECT_EQ(read_gitignore(dir / "plain").value(), "\xEF\xBB\xBF" "build/\r\n");
}

TEST(ReadGitignore, SizeAndLineLimits) {
  struct Case {
    std::string name, content;
    const char* error;  // null when it reads
  };
  // Exactly at the limit, so one more x is refused, while trailing spaces and a CR do not count. A
  // comment is exempt only when '#' is the line's first byte.
  const std::string line(kGitignoreLineLimit, 'x');
  const Case cases[] = {
      {"file at the limit", std::string(kGitignoreLimit, '\n'), nullptr},
      {"file one byte over", std::string(kGitignoreLimit + 1, '\n'), "is over 65536 bytes"},
      {"line at the limit", line + "\n", nullptr},
      {"line at the limit, spaces and CR after", line + "    \r\n", nullptr},
      {"line one byte over", "build\n" + line + "x\n", "a line longer than any path"},
      {"last line over, no line end", line + "x", "a line longer than any path"},
      {"long comment", "#" + std::string(5'000, 'x') + "\n", nullptr},
      {"long line after a space", " #" + line, "a line longer than any path"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    put(dir / ".gitignore", c.content);
    auto read = read_gitignore(dir.path());
    if (c.error == nullptr) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().full();
      EXPECT_EQ(read->value(), c.content) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_NE(read.error().full().find(c.error), std::string::npos) << c.name << ": " << read.error().full();
    }
  }
}

// A huge file is refused by its size, before a byte is read.
TEST(ReadGitignore, HugeFileRefusedBySize) {
  testing::TempDir dir;
  put(dir / ".gitignore", "build\n");
  // The shift is done in off_t, as 1 << 40 would not fit an int.
  ASSERT_EQ(::truncate((dir / ".gitignore").c_str(), off_t{1} << 40), 0);  // sparse
  auto read = read_gitignore(dir.path());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), (dir / ".gitignore").string() + " is over 65536 bytes");
}

// A regular file stands where the folder should be, so the lookup fails in a way that does not
// prove the .gitignore absent.
TEST(ReadGitignore, FailureOtherThanAbsenceIsAnError) {
  testing::TempDir dir;
  put(dir / "file", "x");
  auto read = read_gitignore(dir / "file");  // ENOTDIR
  ASSERT_FALSE(read);
  EXPECT_EQ(os_code(read.error()), ENOTDIR);
}

}  // namespace
}  // namespace ferrolune::excludes
