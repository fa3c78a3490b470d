// git itself as the judge: over generated .gitignore files and folders,
// whenever ignored_by_project says a folder is ignored, `git check-ignore`
// agrees that the folder, or everything directly inside it, is ignored.
// The other way round is allowed: where in doubt, a folder is kept.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/select/gitignore.h"
#include "tests/core/select/gitignore_fixture.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::excludes {
namespace {

namespace fs = std::filesystem;

constexpr int kRepositories = 100;
constexpr int kFolders = 40;

// Folder names: case and composition twins, wildcard and bracket bytes,
// names git treats specially at a line's start, bytes not valid UTF-8.
const std::vector<std::string> kNames = {
    "build", "Build", "out", "dist", "a", "b", "ab", "axyb", "keep", "x y", "caf\xC3\xA9", "cafe\xCC\x81",
    "[b]", "b\\", "st*r", "q?", "\xFF\xFE", ".hidden", "#h", "!n", " sp"};

// Pattern pieces beyond the names: wildcards in and out of place, brackets,
// escapes, and '?' against a two-byte character.
const std::vector<std::string> kPieces = {"*",  "?",   "**", "b*",       "*d",   "bu?ld", "[Bb]uild", "\\#h",
                                          "a**b", "*.*", "B*", "?*", "caf?", "caf??", "*\xFF\xFE",  "BUILD"};

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  std::string folder() {
    std::string path;
    for (size_t depth = 1 + pick(3); depth > 0; --depth) {
      if (!path.empty()) path += '/';
      path += kNames[pick(kNames.size())];
    }
    return path;
  }

  std::string pattern() {
    std::string p;
    if (chance(30)) p += '!';
    if (chance(25)) p += '/';
    for (size_t i = 0, n = 1 + pick(3); i < n; ++i) {
      if (i > 0) p += '/';
      p += chance(50) ? kNames[pick(kNames.size())] : kPieces[pick(kPieces.size())];
    }
    const char* tails[] = {"", "", "", "/", "/*", "/**"};
    p += tails[pick(6)];
    if (chance(10)) p += "  ";
    return p;
  }

  std::string gitignore() {
    std::string text;
    for (size_t i = 0, n = 1 + pick(6); i < n; ++i) {
      if (chance(8)) {
        text += "#" + kNames[pick(kNames.size())];
      } else if (!chance(5)) {
        text += pattern();
      }
      text += chance(10) ? "\r\n" : "\n";
    }
    return text;
  }

 private:
  std::mt19937 random_;
};

using fixture::put;

// git's verdict on each path (relative to the repository's top), asked in
// one run: true when the last pattern that matched is not a negation.
std::map<std::string, bool> git_ignored(const fs::path& scratch, const fs::path& repo,
                                        const std::vector<std::string>& paths) {
  std::string input;
  for (const std::string& p : paths) input += p + '\0';
  put(scratch / "input", input);
  const std::string env = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null HOME='" +
                          scratch.string() + "' XDG_CONFIG_HOME='" + scratch.string() + "'";
  auto run = testing::shell("cd '" + repo.string() + "' && " + env +
                            " git check-ignore -z -v -n --no-index --stdin < '" + (scratch / "input").string() +
                            "'");
  EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
  std::vector<std::string> fields;
  for (size_t at = 0; at < run.out.size();) {
    size_t end = run.out.find('\0', at);
    if (end == std::string::npos) break;
    fields.push_back(run.out.substr(at, end - at));
    at = end + 1;
  }
  std::map<std::string, bool> verdicts;
  for (size_t i = 0; i + 4 <= fields.size(); i += 4) {
    const std::string& pattern = fields[i + 2];
    verdicts[fields[i + 3]] = !pattern.empty() && pattern[0] != '!';
  }
  EXPECT_EQ(verdicts.size(), std::set<std::string>(paths.begin(), paths.end()).size());
  return verdicts;
}

TEST(GitignoreOracle, IgnoredOnlyWhereGitIgnores) {
  Generator gen(20261212);
  int asked = 0, ignored = 0;
  std::vector<std::string> disagreements;
  for (int r = 0; r < kRepositories; ++r) {
    testing::TempDir dir;
    const fs::path repo = dir / "repo";
    ASSERT_EQ(testing::shell("git init -q '" + repo.string() + "'").status, 0);
    fs::create_directories(dir / "home");

    std::set<std::string> folders;
    while (folders.size() < kFolders) folders.insert(gen.folder());
    std::set<std::string> holders = {""};  // every folder made, the top included
    for (const std::string& f : folders) {
      fs::create_directories(repo / f);
      for (size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1)) {
        holders.insert(f.substr(0, slash));
      }
      holders.insert(f);
    }
    std::string files;
    for (const std::string& h : holders) {
      if (!h.empty() && !gen.chance(25)) continue;
      std::string text = gen.gitignore();
      put(repo / h / ".gitignore", text);
      files += "[" + h + "/.gitignore]\n" + text;
    }

    std::vector<std::string> ours;
    std::vector<std::string> paths;
    for (const std::string& f : folders) {
      ++asked;
      if (!ignored_by_project(repo / f, dir / "home")) continue;
      ++ignored;
      ours.push_back(f);
      paths.push_back(f);
      for (const std::string& name : kNames) paths.push_back(f + "/" + name);
      paths.push_back(f + "/zz-probe");
    }
    if (paths.empty()) continue;
    auto git = git_ignored(dir.path(), repo, paths);
    for (const std::string& f : ours) {
      bool contents = git[f + "/zz-probe"];
      for (const std::string& name : kNames) contents = contents && git[f + "/" + name];
      if (!git[f] && !contents) disagreements.push_back(f + " in\n" + files);
    }
  }
  EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " disagreements, the first:\n"
                                     << (disagreements.empty() ? "" : disagreements.front());
  // The generated cases must reach the ignored side often enough to test it.
  EXPECT_GT(ignored, asked / 40) << ignored << " of " << asked;
}

}  // namespace
}  // namespace ferrolune::excludes
