/*
 * Tests two answers of Excludes that go beyond a single verdict: trace, which tells what becomes
 * of one path under a root, and fingerprint, which condenses the rules into a short text. The
 * trace tests share one tree made in SetUp and ask about it under several sets of rules. A default
 * Trace means that nothing stops the path; a skipped one carries the reason and, if a folder above
 * caused it, that folder. The fingerprint tests vary one rule set around a pinned value, then
 * check that the rendered tables contain the built-in rows.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "core/select/excludes.h"
#include "core/select/home_rules.h"
#include "tests/core/select/select_files.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::excludes {
namespace {
namespace fs = std::filesystem;

using testing::write_file;
using Kind = Trace::Kind;

const std::string kModules = "JavaScript dependencies, npm install rebuilds them, beside its project file";

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this file beside it, node_modules would not match its rule and the skipped rows
    // would have no cause.
    write_file(root() / "package.json", "{}");
    write_file(root() / "node_modules/pkg/index.js", "");
    write_file(root() / "node_modules/mine/notes.md", "");
    write_file(root() / "notes.md", "");
    write_file(root() / ".DS_Store", "");
    // A FIFO is neither a file nor a folder. If making it fails, gtest doesn't run the test body,
    // since the failure in SetUp is fatal.
    ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  }
  fs::path root() const { return dir_ / "root"; }
  // With an empty rel the joined path ends in a slash, and trace must still see it as the root
  // itself.
  Result<Trace> trace(const Excludes& r, const fs::path& rel) const { return r.trace(root(), root() / rel); }

  testing::TempDir dir_{"ferrolune-trace"};
};

TEST_F(TraceTest, Answers) {
  Excludes plain(dir_.path(), {}, {}, {});
  Excludes included(dir_.path(), {}, {root() / "node_modules/mine"}, {});
  Excludes kept(dir_.path(), {}, {}, {});
  kept.keep(root() / "node_modules/mine");
  fs::path modules = root() / "node_modules";
  struct Case {
    const char* what;
    // A reference, so the rule sets above must outlive the table.
    const Excludes& rules;
    const char* rel;
    Trace expected;
  };
  // The last field names the folder that stopped the path. For pkg/index.js it is node_modules;
  // for node_modules itself it is std::nullopt, as the path is its own cause. Including mine opens
  // the way through node_modules but not its sibling pkg.
  const std::vector<Case> cases{
      {"the root itself", plain, "", {}},
      {"a plain file", plain, "notes.md", {}},
      {"inside node_modules", plain, "node_modules/pkg/index.js", {Kind::Skipped, kModules, modules}},
      {"node_modules itself", plain, "node_modules", {Kind::Skipped, kModules, std::nullopt}},
      {"a file rule", plain, ".DS_Store", {Kind::Skipped, "system file", std::nullopt}},
      {"an included path inside", included, "node_modules/mine/notes.md", {}},
      {"the way to it", included, "node_modules", {}},
      {"a sibling of it", included, "node_modules/pkg/index.js", {Kind::Skipped, kModules, modules}},
      {"a kept path inside", kept, "node_modules/mine", {}},
      {"nothing there", plain, "gone/file", {Kind::Missing, "", std::nullopt}},
      {"a pipe", plain, "pipe", {Kind::NotFileOrFolder, "", std::nullopt}},
  };
  for (const Case& c : cases) {
    Result<Trace> t = trace(c.rules, c.rel);
    // Must be fatal: the next line reads the value, which a failed Result doesn't have.
    ASSERT_TRUE(t) << c.what << ": " << t.error().full();
    EXPECT_EQ(*t, c.expected) << c.what;
  }
}

TEST_F(TraceTest, Failures) {
  Excludes r(dir_.path(), {}, {}, {});
  // Differs from the gone/file row above, where an absent name is an ordinary answer and not an
  // error.
  EXPECT_FALSE(trace(r, "notes.md/below"));     // a file cannot be listed
  EXPECT_FALSE(r.trace(root(), dir_ / "elsewhere"));  // not under the root
}

TEST(FingerprintTest, FollowsTheRulesAndNothingElse) {
  // Keeps the included path, the own folder and the turned-off reason fixed, so two results can
  // differ only through the excluded list or the home.
  auto make = [](const std::vector<fs::path>& excluded, const fs::path& home = "/home/ann") {
    return Excludes(home, excluded, {"/home/ann/keep"}, {"/home/ann/Library/Application Support/Ferrolune"},
                    {"trash"});
  };
  Excludes base = make({"/home/ann/a", "/home/ann/b"});
  const std::string fp = base.fingerprint();
  EXPECT_EQ(fp.size(), 32u);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Pinned: the same rules give the same fingerprint in every run and
  // process; a change here means every computer walks everything again.
  EXPECT_EQ(fp, "96d46d2fbbac31a24c22f6350a904a03");

  Excludes with_kept = make({"/home/ann/b/", "/home/ann//a"}, "/elsewhere");
  with_kept.keep("/home/ann/a/x/.git");
  EXPECT_EQ(with_kept.fingerprint(), fp) << "order, spelling, home and kept don't count";
  EXPECT_EQ(base.clone().fingerprint(), fp);

  EXPECT_NE(make({"/home/ann/a", "/home/ann/b", "/home/ann/c"}).fingerprint(), fp);
  Excludes turned_off = make({"/home/ann/a", "/home/ann/b"});
  // "trash" is off already, so the one change is a second turned-off reason.
  turned_off.turn_off("tool caches");
  EXPECT_NE(turned_off.fingerprint(), fp);
  // Repeats the rules of base and differs in the last argument, which the other calls leave at its
  // default.
  Excludes no_limit(base.home(), {"/home/ann/a", "/home/ann/b"}, {"/home/ann/keep"},
                    {"/home/ann/Library/Application Support/Ferrolune"}, {"trash"}, 0);
  EXPECT_NE(no_limit.fingerprint(), fp);
  // A path moved from one set to another is a different rule.
  EXPECT_NE(Excludes("/h", {"/x"}, {}, {}).fingerprint(), Excludes("/h", {}, {"/x"}, {}).fingerprint());
  // One path whose name contains quotes and a comma. Joined without escaping, it would read "/x",
  // "/y", exactly like the two paths on the other side.
  EXPECT_NE(Excludes("/h", {"/x\", \"/y"}, {}, {}).fingerprint(), Excludes("/h", {"/x", "/y"}, {}, {}).fingerprint());
}

// A table changes the fingerprint only if it is rendered: every row of
// every built-in table must be there.
TEST(FingerprintTest, CoversEveryTable) {
  const std::string text = render_tables();
  // Looks for the text with its quotes, so a short name such as Cache can't pass by being the tail
  // of "Code Cache".
  auto has = [&](std::string_view s) { return text.find("\"" + std::string(s) + "\"") != std::string::npos; };
  for (const auto& row : kAlwaysSkipped) EXPECT_TRUE(has(row.name) && has(row.reason)) << row.name;
  for (const auto& row : kAppCaches) EXPECT_TRUE(has(row.name)) << row.name;
  for (const auto& row : kProjectOutputs) {
    EXPECT_TRUE(has(row.name) && has(row.project_file) && has(row.description)) << row.name;
    // Unused marker slots are empty and have nothing to find, so they pass.
    for (std::string_view m : row.markers) EXPECT_TRUE(m.empty() || has(m)) << m;
  }
  for (const auto& row : kHomePlaces) EXPECT_TRUE(has(row.path) && has(row.reason)) << row.path;
  for (const auto* list : {&kBuildToolProjectFiles}) {
    for (std::string_view s : *list) EXPECT_TRUE(has(s)) << s;
  }
  for (std::string_view s : kEditorCaches) EXPECT_TRUE(has(s)) << s;
  for (std::string_view s : kEditorApps) EXPECT_TRUE(has(s)) << s;
  for (std::string_view s : kVenvNames) EXPECT_TRUE(has(s)) << s;
  for (std::string_view s : kActivationScripts) EXPECT_TRUE(has(s)) << s;
  for (std::string_view s : kOwnWorkNames) EXPECT_TRUE(has(s)) << s;
  for (std::string_view s : kExperimentFolders) EXPECT_TRUE(has(s)) << s;
  EXPECT_TRUE(text.starts_with("6"));
}

}  // namespace
}  // namespace ferrolune::excludes
