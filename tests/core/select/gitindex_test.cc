/*
 * Has git itself write indexes in temporary repositories, passes their raw bytes to the reader and
 * asks the resulting Tracked which folders it holds. A split index also needs its shared part,
 * which the reader requests through a callback. The last tests check how names are compared, first
 * through a whole index and then on the key and composition functions alone.
 */
#include "core/select/gitindex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/core/select/git_repo.h"

namespace ferrolune::gitindex {
namespace {

using testing::GitRepo;
using testing::read_all;

// The default, empty `shared` suits only indexes that lean on no shared part.
std::optional<Tracked> read(const Bytes& data, const ReadShared& shared = {}) {
  return tracked_folders_within(data, shared, kMaxCost);
}

// The returned function keeps a reference to `repo`, so the repository must outlive it. It looks
// for the file only when called, and answers nullopt if there is none, which makes the whole read
// fail.
ReadShared shared_from(const GitRepo& repo) {
  return [&repo](std::string_view hex) -> std::optional<Bytes> {
    auto file = repo.git_dir() / ("sharedindex." + std::string(hex));
    if (!std::filesystem::exists(file)) return std::nullopt;
    return read_all(file);
  };
}

struct Expect {
  std::string rel;
  bool holds;
};

// Uses EXPECT, so one wrong answer does not hide the others; `form` tells which index gave it.
void expect_holds(const Tracked& t, const std::vector<Expect>& cases, const std::string& form) {
  for (const Expect& c : cases) EXPECT_EQ(t.holds(c.rel), c.holds) << form << ": " << c.rel;
}

// The folders every repository of the table below tracks, and some it does
// not.
const std::vector<Expect> kCommon = {
    {"src", true},         {"src/lib", true},   {"SRC/Lib", true},  {"src/lib/a.rs", false},
    {"src/li", false},     {"docs", true},      {"build", false},   {"", false},
    {"src/lib/deep", false},
};

// "docs" has no file directly in it, so it is held only as the parent of "docs/guide". README lies
// at the top and adds no folder, which is why the empty path is not held.
void fill(const GitRepo& repo) {
  repo.add("src/lib/a.rs");
  repo.add("docs/guide/intro.md");
  repo.add("README");
}

// Every index form git writes, read by the reader, with the answers the
// same for each form.
TEST(GitIndexForms, EveryFormGitWritesReads) {
  struct Form {
    std::string name;
    std::string init;
    std::string after;  // git commands that turn the index into the form
  };
  // The reader is not told how long the object ids are: 20 bytes by default, 32 with sha256. It
  // has to find out from the data.
  const std::vector<Form> forms = {
      {"version 2", "", "update-index --index-version 2"},
      {"version 3 (intent to add)", "", "add -N later.txt"},
      {"version 4", "", "update-index --index-version 4"},
      {"sha256", "--object-format=sha256", ""},
      {"sha256 version 4", "--object-format=sha256", "update-index --index-version 4"},
      {"split", "", "update-index --split-index"},
  };
  for (const Form& f : forms) {
    GitRepo repo(f.init);
    fill(repo);
    // git refuses to add a path that does not exist, even with -N, so the file must be on disk
    // first.
    if (f.name.starts_with("version 3")) {
      std::ofstream(repo.top() / "later.txt") << "later\n";
    }
    if (!f.after.empty()) repo.git(f.after);
    Bytes data = repo.index();
    // The version is a big-endian 32-bit number after the four bytes "DIRC", so byte 7 holds its
    // lowest part. Without this check the case could pass on another version.
    if (f.name == "version 3 (intent to add)") {
      ASSERT_EQ(data[7], 3) << "git wrote another version";
    }
    if (f.name.find("version 4") != std::string::npos) {
      ASSERT_EQ(data[7], 4);
    }
    auto t = read(data, shared_from(repo));
    ASSERT_TRUE(t) << f.name;
    expect_holds(*t, kCommon, f.name);
  }
}

TEST(GitIndexForms, SplitIndexNeedsItsSharedPart) {
  GitRepo repo;
  fill(repo);
  repo.git("update-index --split-index");
  // Added after the split, so this entry goes into the split part while the earlier ones stay in
  // the shared file.
  repo.add("more/new.txt");
  Bytes data = repo.index();
  auto t = read(data, shared_from(repo));
  ASSERT_TRUE(t);
  // Folders of the shared part and of the split part alike.
  expect_holds(*t, {{"src/lib", true}, {"more", true}}, "split");
  // With the shared part missing, or cut down to its signature, the answer is nothing at all, not
  // the split part's folders alone.
  EXPECT_FALSE(read(data, [](std::string_view) { return std::nullopt; }));
  EXPECT_FALSE(read(data, [](std::string_view) { return std::optional<Bytes>(Bytes{'D', 'I', 'R', 'C'}); }));
}

TEST(GitIndexForms, SparseIndexStoresFoldersWhole) {
  GitRepo repo;
  fill(repo);
  repo.add("keep/x.txt");
  // Sparse folder entries point to tree objects, so the files must be committed before the index
  // can be collapsed.
  repo.git("commit -q -m one");
  repo.git("sparse-checkout set --cone --sparse-index keep");
  Bytes data = repo.index();
  auto t = read(data);
  ASSERT_TRUE(t);
  // If git kept every file as its own entry, the checks below would not be testing folders stored
  // whole.
  ASSERT_FALSE(t->whole.empty()) << "git did not write a sparse index";
  // A folder stored whole answers true for any path below it, as its contents are not listed:
  // "docs/any/thing" is held though nobody made it. "keep" is listed file by file, so "keep/sub"
  // is not.
  expect_holds(*t, {{"docs", true}, {"docs/any/thing", true}, {"src/lib/x", true}, {"keep", true},
                    {"keep/sub", false}, {"other", false}},
               "sparse");
}

TEST(GitIndexForms, GitlinksAndLongPathsAndWorktrees) {
  GitRepo repo;
  // Mode 160000 marks a submodule: the entry's own path is a folder, held along with its parent,
  // but nothing below it is known.
  repo.add_entry("160000", "vendor/sub");
  std::string deep;
  // 39 names of 100 bytes, each with a slash, make 3,939 bytes; the file name fills the other 157.
  for (int i = 0; i < 39; ++i) deep += std::string(100, static_cast<char>('a' + i % 26)) + "/";
  std::string longest = deep + std::string(4096 - deep.size(), 'z');  // 4,096 bytes
  ASSERT_EQ(longest.size(), 4096u);
  repo.add_entry("100644", longest);
  auto t = read(repo.index());
  ASSERT_TRUE(t);
  std::string deep_folder = deep.substr(0, deep.size() - 1);
  expect_holds(*t, {{"vendor/sub", true}, {"vendor", true}, {"vendor/sub/x", false},
                    {deep_folder, true}},
               "gitlink and long path");

  // One byte longer is more than a path may be: the index gives nothing.
  repo.add_entry("100644", longest + "z");
  EXPECT_FALSE(read(repo.index()));

  GitRepo main;
  fill(main);
  main.git("commit -q -m one");
  main.git("worktree add -q ../wt-linked");
  // A linked worktree has its own index, kept under the main repository's git folder.
  auto linked = main.git_dir() / "worktrees" / "wt-linked" / "index";
  auto w = read(read_all(linked));
  ASSERT_TRUE(w);
  expect_holds(*w, kCommon, "linked worktree");
  // The worktree was made beside the repository's top, not inside it, so it is removed by hand.
  std::filesystem::remove_all(main.top().parent_path() / "wt-linked");
}

TEST(GitIndexForms, EmptyIndexHoldsNothing) {
  GitRepo repo;
  repo.add("a/b");
  repo.git("rm -q --cached a/b");
  auto t = read(repo.index());
  // An index without entries is still a sound one: the result is present but empty, unlike the
  // nullopt of a failed read.
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->folders.empty());
  EXPECT_FALSE(t->holds("a"));
}

TEST(GitIndexNames, ComposedAndDecomposedAndCaseMeet) {
  GitRepo repo;
  repo.add("Caf\xC3\xA9/x");         // composed é
  repo.add("Stra\xC3\x9F" "e/y");    // ß
  repo.add("\xFF\xFEraw/z");         // not UTF-8
  auto t = read(repo.index());
  ASSERT_TRUE(t);
  // Case and composition are ignored but accents are not, so "cafe" misses. A name that is not
  // UTF-8 is compared byte by byte, and there even ASCII case counts.
  expect_holds(*t,
               {{"Cafe\xCC\x81", true},  // decomposed
                {"CAF\xC3\x89", true},
                {"cafe", false},
                {"STRASSE", true},
                {"strasse", true},
                {"\xFF\xFEraw", true},
                {"\xFF\xFERAW", false}},
               "names");
}

TEST(GitIndexNames, SameNameAndComposed) {
  struct Pair {
    std::string a, b;
    bool same;
  };
  const std::string nfc = "Caf\xC3\xA9", nfd = "Cafe\xCC\x81";
  const std::vector<Pair> pairs = {
      {nfc, nfd, true},
      {nfc, "CAF\xC3\x89", true},
      {"Stra\xC3\x9F" "e", "STRASSE", true},
      {"\xEF\xAC\x81le", "FILE", true},                // the ligature fi
      {"\xE1\xBE\xB3", "\xCE\x91\xCE\x99", true},     // alpha with ypogegrammeni, ALPHA IOTA
      {"\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1", true},  // a Hangul syllable and its jamo
      {"a\xCC\xA3\xCC\x81", "a\xCC\x81\xCC\xA3", true},      // combining marks in either order
      {"\xC4\xB0", "i", true},                          // capital I with dot
      {"\xCE\xA3", "\xCF\x82", true},                   // sigma and final sigma
      {"\xFF" "Abc", "\xFF" "abc", false},              // not UTF-8: bytes as they are
      {nfc, "Cafe", false},
  };
  for (const Pair& p : pairs) {
    // Names are the same when their keys are equal. Upper case comes before lower case in the key:
    // ß becomes SS and then ss, and final sigma becomes Σ and then σ, so each meets its other
    // spelling.
    EXPECT_EQ(same_name(p.a) == same_name(p.b), p.same) << p.a << " / " << p.b;
  }
  EXPECT_EQ(same_name("ReadMe.TXT"), "readme.txt");
  // The explicit lengths carry the NUL, which does not end the name. É takes two bytes and its
  // decomposed key three, so 4 bytes become 5.
  EXPECT_EQ(same_name(std::string("a\0\xC3\x89", 4)), std::string("a\0e\xCC\x81", 5));

  // Composing leaves case alone, unlike the key, and one invalid byte leaves the whole string as
  // it was, even the valid pair before it.
  EXPECT_EQ(composed(nfd), nfc);
  EXPECT_EQ(composed(nfc), nfc);
  EXPECT_EQ(composed("\xE1\x84\x80\xE1\x85\xA1"), "\xEA\xB0\x80");
  EXPECT_EQ(composed("plain ASCII"), "plain ASCII");
  EXPECT_EQ(composed("e\xCC\x81\xFF"), "e\xCC\x81\xFF");  // not UTF-8: unchanged
}

}  // namespace
}  // namespace ferrolune::gitindex
