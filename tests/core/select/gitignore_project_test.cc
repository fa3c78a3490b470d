// ignored_by_project over small folder trees: each case lays out .gitignore
// files in a repository (its top holds .git) and asks about one folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/select/gitignore.h"
#include "tests/core/select/gitignore_fixture.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::excludes {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using fixture::kCafeComposed;
using fixture::kCafeDecomposed;
using fixture::put;

// A repository with .gitignore files at the given places (relative to its
// top) and the tested folder made.
class Project {
 public:
  Project(const std::vector<std::pair<std::string, std::string>>& files, const std::string& folder) {
    fs::create_directories(repo() / ".git");
    fs::create_directories(home());
    for (const auto& [where, content] : files) put(repo() / where / ".gitignore", content);
    fs::create_directories(repo() / folder);
  }
  fs::path repo() const { return dir_ / "repo"; }
  fs::path home() const { return dir_ / "home"; }
  bool ignored(const std::string& folder) const { return ignored_by_project(repo() / folder, home()); }

 private:
  testing::TempDir dir_;
};

struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string folder;
  bool ignored;
};

TEST(IgnoredByProject, Patterns) {
  const std::string long_line(5'000, 'x');
  const Case cases[] = {
      {"folder pattern", {{"", "build/\n"}}, "build", true},
      {"plain name in a subfolder", {{"", "build\n"}}, "app/build", true},
      {"anchored name at the top", {{"", "/build\n"}}, "build", true},
      {"anchored name not deeper", {{"", "/build\n"}}, "app/build", false},
      {"anchored path", {{"", "app/build/\n"}}, "app/build", true},
      {"leading double star", {{"", "**/build\n"}}, "app/x/build", true},
      {"trailing double star", {{"", "/app/**\n"}}, "app/x", true},
      {"other name", {{"", "dist\n"}}, "build", false},
      {"comment", {{"", "#build\n"}}, "build", false},
      {"leading space is part of the pattern", {{"", " build\n"}}, "build", false},
      {"BOM, trailing spaces and CRLF", {{"", "\xEF\xBB\xBF" "build/  \r\n"}}, "build", true},
      {"star alone ignores nothing here", {{"", "*\n"}}, "build", false},
      {"anchored double star alone", {{"", "/**\n"}}, "build", false},
      {"only wildcards", {{"", "?*\n"}}, "build", false},
      {"contents pattern", {{"", "build/*\n"}}, "build", true},
      {"negation reaching below", {{"", "build/*\n!build/.gitkeep\n"}}, "build", false},
      {"negation of everything below", {{"", "build/\n!build/**\n"}}, "build", false},
      {"double-star negation", {{"", "build/\n!**/keep\n"}}, "build", false},
      {"contents, then unanchored negation", {{"", "build/*\n!*.keep\n"}}, "build", false},
      {"contents, then anchored negation elsewhere", {{"", "build/*\n!/dist\n"}}, "build", true},
      {"contents, negation in its own .gitignore", {{"", "build/*\n"}, {"build", "!keep\n"}}, "build", false},
      {"contents, own .gitignore without negation", {{"", "build/*\n"}, {"build", "*.o\n"}}, "build", true},
      {"folder pattern, own negation does not matter", {{"", "build/\n"}, {"build", "!keep\n"}}, "build", true},
      {"negation of the folder", {{"", "build\n!build\n"}}, "build", false},
      {"ignored again after a negation", {{"", "build\n!build\nbuild/\n"}}, "build", true},
      {"deeper file decides later", {{"", "build\n"}, {"app", "!build\n"}}, "app/build", false},
      {"deeper file ignores", {{"", "!build\n"}, {"app", "build\n"}}, "app/build", true},
      {"bracket never matches", {{"", "[Bb]uild/\n"}}, "build", false},
      {"bracket never matches its own spelling", {{"", "[Bb]uild/\n"}}, "[Bb]uild", false},
      {"bracket negation re-includes", {{"", "build/\n![Xx]\n"}}, "build", false},
      {"backslash never matches its own spelling", {{"", "\\#build\n"}}, "\\#build", false},
      {"backslash negation re-includes", {{"", "build/\n!\\x\n"}}, "build", false},
      {"positive patterns heed case", {{"", "BUILD/\n"}}, "build", false},
      {"negations ignore case", {{"", "build/\n!BUILD/\n"}}, "build", false},
      // git reads a line only up to a NUL: "!build\0junk" re-includes build.
      {"negation with a NUL re-includes", {{"", "build\n!build\0junk\n"s}}, "build", false},
      {"pattern with a NUL ignores nothing", {{"", "build\0junk\n"s}}, "build", false},
      // A double star git reads as one star never crosses a '/'.
      {"misplaced double star", {{"", "/a**b\n"}}, "ax/yb", false},
      {"misplaced double star before a slash", {{"", "/a**/b\n"}}, "ax/y/b", false},
      {"double star in a name", {{"", "a**b\n"}}, "x/axyb", true},
      {"composed pattern, composed name", {{"", kCafeComposed + "/\n"}}, kCafeComposed, true},
      {"composed pattern, decomposed name", {{"", kCafeComposed + "/\n"}}, kCafeDecomposed, false},
      {"decomposed pattern, decomposed name", {{"", kCafeDecomposed + "/\n"}}, kCafeDecomposed, false},
      {"wildcard covers both spellings", {{"", "caf*/\n"}}, kCafeDecomposed, true},
      {"negation ignores composition and case",
       {{"", kCafeComposed + "/\n!CAFE\xCC\x81\n"}},
       kCafeComposed,
       false},
      // '?' is one byte: "caf??" names the composed é exactly as git reads it.
      {"negation matched as written", {{"", kCafeComposed + "/\n!caf??\n"}}, kCafeComposed, false},
      {"contents, negation reaching below as written",
       {{"", kCafeComposed + "/*\n!caf?" "?/x\n"}},
       kCafeComposed,
       false},
      {"name not valid UTF-8", {{"", "\xFF/\n"}}, "\xFF", true},
      {"negation blind to case beside a name not valid UTF-8",
       {{"", "A/\xFF/\n!/a/\xFF\n"}},
       "A/\xFF",
       false},
      {"long line in the parent's .gitignore", {{"app", "build\n" + long_line + "\n"}}, "app/build", false},
      {"long comment in the parent's .gitignore", {{"app", "build\n#" + long_line + "\n"}}, "app/build", true},
      {"long line in the folder's own .gitignore", {{"", "build/\n"}, {"build", long_line + "\n"}}, "build", false},
      {"oversized .gitignore", {{"", "build\n" + std::string(70'000, '#')}}, "build", false},
  };
  for (const Case& c : cases) {
    Project p(c.files, c.folder);
    EXPECT_EQ(p.ignored(c.folder), c.ignored) << c.name;
  }
}

TEST(IgnoredByProject, PathForms) {
  Project p({{"", "build\n"}}, "build");
  EXPECT_TRUE(ignored_by_project(p.repo().string() + "/build/", p.home()));
  EXPECT_TRUE(ignored_by_project(p.repo().string() + "//./build", p.home()));
  EXPECT_FALSE(ignored_by_project(p.repo() / "x" / ".." / "build", p.home()));
  EXPECT_FALSE(ignored_by_project("build", p.home()));
  EXPECT_FALSE(ignored_by_project("/", p.home()));
  EXPECT_FALSE(ignored_by_project("", p.home()));
}

// What cannot be looked at is no reason to leave a folder out.
TEST(IgnoredByProject, FailuresToReadKeep) {
  testing::TempDir dir;
  fs::create_directories(dir / "repo" / ".git");
  put(dir / "repo" / ".gitignore", "build\nfile\n");
  put(dir / "repo" / "file", "not a folder");
  EXPECT_FALSE(ignored_by_project(dir / "repo" / "file" / "build", dir / "home"));  // parent unreadable
  EXPECT_FALSE(ignored_by_project(dir / "repo" / "file", dir / "home"));  // own .gitignore unreadable

  put(dir / "real", "build\n");
  fs::create_directories(dir / "repo" / "app" / "build");
  fs::create_symlink(dir / "real", dir / "repo" / "app" / ".gitignore");
  put(dir / "repo" / ".gitignore", "");
  EXPECT_FALSE(ignored_by_project(dir / "repo" / "app" / "build", dir / "home"));  // a link is absent
}

TEST(IgnoredByProject, WhichGitignoreFilesApply) {
  testing::TempDir dir;
  // Without a repository, the parent's .gitignore alone.
  put(dir / "loose" / ".gitignore", "sub/build\n");
  put(dir / "loose" / "sub" / ".gitignore", "build\n");
  fs::create_directories(dir / "loose" / "sub" / "build");
  fs::create_directories(dir / "loose" / "sub" / "dist");
  put(dir / "loose" / ".gitignore", "/sub/dist\n");
  EXPECT_TRUE(ignored_by_project(dir / "loose" / "sub" / "build", dir / "home"));
  EXPECT_FALSE(ignored_by_project(dir / "loose" / "sub" / "dist", dir / "home"));

  // A home folder kept under git is no project: its .gitignore is not read.
  fs::create_directories(dir / "home" / ".git");
  put(dir / "home" / ".gitignore", "build\n");
  fs::create_directories(dir / "home" / "proj" / "build");
  EXPECT_FALSE(ignored_by_project(dir / "home" / "proj" / "build", dir / "home"));
  put(dir / "home" / "proj" / ".gitignore", "build\n");
  EXPECT_TRUE(ignored_by_project(dir / "home" / "proj" / "build", dir / "home"));
  // Nor is a repository above the home folder.
  fs::create_directories(dir / "above" / ".git");
  put(dir / "above" / ".gitignore", "build\n");
  fs::create_directories(dir / "above" / "me" / "proj" / "build");
  EXPECT_FALSE(ignored_by_project(dir / "above" / "me" / "proj" / "build", dir / "above" / "me"));
  // Names are compared whole: "above" is not above "abovex".
  EXPECT_TRUE(ignored_by_project(dir / "above" / "me" / "proj" / "build", dir / "abovex"));

  // A .git file (a worktree or submodule) marks a repository top too.
  put(dir / "wt" / ".git", "gitdir: elsewhere\n");
  put(dir / "wt" / ".gitignore", "build\n");
  fs::create_directories(dir / "wt" / "app" / "build");
  EXPECT_TRUE(ignored_by_project(dir / "wt" / "app" / "build", dir / "home"));
}

// A file of exactly 65,536 bytes of pattern lines, the last one "build".
std::string full_gitignore() {
  std::string text;
  while (text.size() + 4'001 + 6 <= kGitignoreLimit) text += std::string(4'000, 'z') + "\n";
  text += std::string(kGitignoreLimit - 6 - text.size() - 1, 'z') + "\n";
  text += "build\n";
  return text;
}

// (relative path length + 1) × (sum of line lengths + 1) reaches the limit
// exactly with a 255-byte path; one byte more and the question gives up.
TEST(IgnoredByProject, WorkCountBound) {
  const std::string text = full_gitignore();
  ASSERT_EQ(text.size(), kGitignoreLimit);
  struct Bound {
    size_t folder_name;
    bool ignored;
  };
  for (Bound b : {Bound{249, true}, Bound{250, false}}) {
    const std::string folder = std::string(b.folder_name, 'x') + "/build";
    Project p({{"", text}}, folder);
    EXPECT_EQ(p.ignored(folder), b.ignored) << folder.size();
  }
  // A 300-byte path under 60,000 bytes of lines.
  std::string lines;
  while (lines.size() < 60'000) lines += "pattern-that-matches-nothing\n";
  const std::string folder = std::string(150, 'a') + "/" + std::string(143, 'b') + "/build";
  ASSERT_EQ(folder.size(), 300u);
  EXPECT_FALSE(Project({{"", lines + "build\n"}}, folder).ignored(folder));
  EXPECT_TRUE(Project({{"", "build\n"}}, folder).ignored(folder));
}

// Files made to cost the most still end, by the work count or by the glob
// matcher's bounded cost.
TEST(IgnoredByProject, HostileFiles) {
  std::mt19937 random(14);
  std::string binary(60'000, '\0');
  for (char& c : binary) c = static_cast<char>(random());
  const std::string deep_folder = std::string(60, 'a') + "/" + std::string(60, 'a') + "/build";

  std::string stars;  // lines of nested stars, each just under the line limit
  while (stars.size() + kGitignoreLineLimit < kGitignoreLimit) {
    std::string line;
    while (line.size() + 8 < kGitignoreLineLimit) line += "**/*a?*/";
    stars += line + "\n";
  }
  std::string runs;  // star runs that a backtracking matcher would explore for ever
  while (runs.size() < 60'000) runs += "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b\n!*a*a*a*a*a*a*a*b\n";

  const Case cases[] = {
      {"binary, then build", {{"", binary + "\nbuild\n"}}, deep_folder, true},
      {"nested stars", {{"", stars}}, deep_folder, false},
      {"nested stars, then build", {{"", stars + "build\n"}}, "build", true},
      {"star runs", {{"", runs}}, std::string(200, 'a'), false},
  };
  for (const Case& c : cases) {
    Project p(c.files, c.folder);
    EXPECT_EQ(p.ignored(c.folder), c.ignored) << c.name;
  }
}

}  // namespace
}  // namespace ferrolune::excludes
