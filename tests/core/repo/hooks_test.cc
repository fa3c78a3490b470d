/*
 * Checks that test-only environment variables, and a HOME that points away from the user's own
 * home folder, are refused with the exact texts. A FakeWorld holds made-up variables and a made-up
 * home folder and hands them to refuse_any as two callbacks, so those cases don't depend on the
 * environment the tests run in. The RefuseAny fixture adds a real folder and a link to it, because
 * HOME is compared after links are resolved. The last tests call var, var_os and real_path
 * directly.
 */
#include "core/repo/hooks.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/temp_dir.h"

namespace ferrolune::hooks {
namespace {

struct FakeWorld {
  std::map<std::string, std::string> env;
  std::optional<std::filesystem::path> home;
  // Both callbacks capture this, so the FakeWorld must outlive the Surroundings made from it.
  Surroundings surroundings() const {
    return {[this](const char* name) -> std::optional<std::string> {
              auto it = env.find(name);
              if (it == env.end()) return std::nullopt;
              return it->second;
            },
            [this] { return home; }};
  }
};

const char* const kHomeText =
    "HOME isn't this user's home folder, and Ferrolune only works in that one. Set HOME to that "
    "folder, or unset it";

std::string hook_text(std::string_view name) {
  return fmt::format("Ferrolune doesn't take {}, which is for tests. Unset it", name);
}

class RefuseAny : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::filesystem::path home_ = dir_ / "home";
  void SetUp() override {
    std::filesystem::create_directory(home_);
    std::filesystem::create_directory_symlink(home_, dir_ / "link");
  }
  // Turns the result around: nullopt means the world was accepted, a text is the full error. One
  // EXPECT_EQ then covers both outcomes.
  std::optional<std::string> refusal(const FakeWorld& w) {
    auto r = refuse_any(w.surroundings());
    if (r) return std::nullopt;
    return r.error().full();
  }
};

TEST_F(RefuseAny, EveryHookIsRefusedByNameEvenWhenEmpty) {
  for (std::string_view name : kNames) {
    // HOME is right here, so the hook is the only ground for refusal. Its empty value shows that
    // being set is what counts.
    FakeWorld w{{{std::string(name), ""}, {"HOME", home_.string()}}, home_};
    EXPECT_EQ(refusal(w), hook_text(name));
  }
}

TEST_F(RefuseAny, OnlyTheFirstHookInListOrderIsNamed) {
  // HOME is left unset, which is accepted by itself, so the order of kNames alone decides which
  // name appears.
  FakeWorld w{{{"FERROLUNE_HOST_ID", "x"}, {"FERROLUNE_HOME", "/tmp"}}, home_};
  EXPECT_EQ(refusal(w), hook_text("FERROLUNE_HOME"));
}

TEST_F(RefuseAny, HomeVariable) {
  struct Case {
    const char* name;
    std::optional<std::string> home_var;
    bool home_known;
    bool accepted;
  };
  std::string home = home_.string();
  for (const Case& c : {
           Case{"same", home, true, true},
           Case{"trailing_slash", home + "/", true, true},
           Case{"through_link", (dir_ / "link").string(), true, true},
           Case{"dot_parts", home + "/../home/.", true, true},
           Case{"unset", std::nullopt, true, true},
           Case{"no_password_entry", "/elsewhere", false, true},
           Case{"other_folder", dir_.path().string(), true, false},
           Case{"missing_folder", (dir_ / "nope").string(), true, false},
           Case{"unlisted_variable_is_ignored", home, true, true},
       }) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    if (c.home_var) w.env["HOME"] = *c.home_var;
    w.env["FERROLUNE_UNLISTED"] = "1";
    // With no home folder known there is nothing to compare HOME with, which is why "/elsewhere"
    // passes.
    if (c.home_known) w.home = home_;
    auto r = refusal(w);
    if (c.accepted) {
      EXPECT_EQ(r, std::nullopt);
    } else {
      EXPECT_EQ(r, kHomeText);
    }
  }
}

// A home folder that does not exist cannot be resolved, so HOME is compared
// with it as written, part by part.
TEST_F(RefuseAny, UnresolvableHomeIsComparedPartByPart) {
  std::string gone = (dir_ / "gone").string();
  // Trailing or doubled slashes and "." add no part that counts, while "gone2" differs in its last
  // part although it starts with the same text.
  for (const auto& [home_var, accepted] : std::initializer_list<std::pair<std::string, bool>>{
           {gone, true},
           {gone + "/", true},
           {gone + "/.", true},
           {gone + "//", true},
           {dir_.path().string() + "/./gone", true},
           {gone + "/../gone", false},  // ".." is a part: it may cross a link
           {gone + "2", false},
       }) {
    SCOPED_TRACE(home_var);
    FakeWorld w{{{"HOME", home_var}}, dir_ / "gone"};
    EXPECT_EQ(refusal(w), accepted ? std::nullopt : std::optional<std::string>(kHomeText));
  }
}

TEST(Var, ListedNamesAreNeverSet) {
  for (std::string_view name : kNames) {
    EXPECT_EQ(var(name), std::nullopt);
    EXPECT_EQ(var_os(name), std::nullopt);
  }
}

TEST(VarDeathTest, UnlistedNameStopsTheProgram) {
  // The call runs in a child process, so its end doesn't take the test program down; the pattern
  // is matched against what the child wrote to stderr.
  EXPECT_DEATH(var("FERROLUNE_NOT_A_HOOK"),
               "FERROLUNE_NOT_A_HOOK isn't on the list of what tests can set");
}

TEST(RealPath, ResolvesLinksAndKeepsWhatItCannot) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "a");
  std::filesystem::create_directory_symlink(dir / "a", dir / "b");
  // Both sides are resolved, since the temporary folder may itself lie behind a link.
  EXPECT_EQ(real_path(dir / "b"), real_path(dir / "a"));
  EXPECT_EQ(real_path(dir / "missing"), dir / "missing");
}

}  // namespace
}  // namespace ferrolune::hooks
