// scripts/run as a newcomer meets it, at a pseudo-terminal as a throwaway
// user: with no arguments it sets up (the first time only) a backup of
// ~/Documents into ~/Ferrolune-backup, backs up and lists the snapshots;
// with arguments it runs the program with them.
//
// The script runs from a copy of the clone's scripts (script_clone.h), so
// the test sees the build steps without building and sees whether the test
// tools were installed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/e2e/script_clone.h"
#include "tests/support/shell.h"

namespace ferrolune::testing {
namespace {

using RunScript = ScriptClone;

TEST_F(RunScript, SetsUpOnceBacksUpListsAndPassesArgumentsOn) {
  fs::create_directories(home() / "Documents");
  std::ofstream(home() / "Documents/letter.txt") << "first draft";
  give_home_to(*user_);

  // The first run: the words, typed back, then a pass and the list.
  {
    Terminal t(*user_, script({}), env());
    ASSERT_QUIZ_REACHED(t);
    pass_quiz(t, shown_words(t.screen()));
    ASSERT_TRUE(t.wait_for("That's them. Backing up can start.\r\n")) << t.screen();
    ASSERT_TRUE(t.wait_for("Done in ", std::chrono::seconds(180))) << t.screen();
    ASSERT_EQ(t.finish(), 0) << t.screen();
    EXPECT_TRUE(std::regex_search(
        t.screen(),
        std::regex(R"(\n     1  (just now|\d+ minutes? ago) +[0-9.]+ [KMGT]?B  1 file\r\n$)")))
        << t.screen();
  }
  config::Config s = settings();
  const auto* store = std::get_if<config::LocalStore>(&s.store);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->path, home() / "Ferrolune-backup");
  EXPECT_EQ(s.sources, std::vector<fs::path>{home() / "Documents"});
  EXPECT_TRUE(s.only_sources);
  // No build folder yet: made, then the program built.
  const std::string configure =
      "-S " + clone_.string() + " -B " + release().string() +
      " -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROLUNE_TESTS=OFF -DFERROLUNE_BENCH=OFF\n";
  const std::string build = "--build " + release().string() + " --target ferrolune\n";
  EXPECT_EQ(read(calls()), configure + build);
  // Running the program needs only what building it needs.
  EXPECT_FALSE(fs::exists(npm_calls()));

  // The second run backs up what changed without setting up again.
  std::ofstream(release() / "build.ninja") << "";
  fs::remove(calls());
  std::ofstream(home() / "Documents/letter.txt") << "second draft, longer";
  give_home_to(*user_);
  {
    Terminal t(*user_, script({}), env());
    // A set-up run again would stop at its questions.
    ASSERT_TRUE(t.wait_for("Done in ", std::chrono::seconds(180))) << t.screen();
    ASSERT_EQ(t.finish(), 0) << t.screen();
    EXPECT_EQ(t.screen().find("Now type back"), std::string::npos) << t.screen();
    EXPECT_TRUE(std::regex_search(t.screen(), std::regex(R"(\r\nDone in \d+\.\ds\. 1 file, )")))
        << t.screen();
    // The first snapshot may be a minute old by now on a loaded machine.
    EXPECT_TRUE(std::regex_search(
        t.screen(), std::regex(R"(\n     2  (just now|\d+ minutes? ago) +[0-9.]+ [KMGT]?B  1 file\r\n)"
                               R"(     1  (just now|\d+ minutes? ago) +[0-9.]+ [KMGT]?B  1 file\r\n$)")))
        << t.screen();
  }
  EXPECT_EQ(read(calls()), build);

  // With arguments, the program runs them in the caller's folder and its
  // status is the script's.
  {
    Terminal t(*user_,
               script({"restore", (home() / "Documents/letter.txt").string(), "--to", "back",
                       "--at", "1"}),
               env());
    ASSERT_EQ(t.finish(), 0) << t.screen();
    EXPECT_EQ(summary_of(t.screen()), "Restored 1 file, 0 KB.\r\n");
  }
  auto restored = find_below(home() / "back", "letter.txt");
  ASSERT_TRUE(restored);
  EXPECT_EQ(read(*restored), "first draft");
  {
    Terminal t(*user_, script({"no-such-command"}), env());
    EXPECT_EQ(t.finish(), 2) << t.screen();
  }
}

// The test tools come with --tests only, once however often it runs.
TEST_F(RunScript, SetupInstallsTheTestToolsWhenAskedAndOnlyOnce) {
  const std::string setup = "PATH=" + (clone_ / "stand-in").string() + ":$PATH " +
                            (clone_ / "scripts/setup").string();
  ASSERT_EQ(shell(setup + " >/dev/null").status, 0);
  EXPECT_FALSE(fs::exists(npm_calls()));
  ASSERT_EQ(shell(setup + " --tests >/dev/null").status, 0);
  ASSERT_EQ(shell(setup + " --tests >/dev/null").status, 0);
  EXPECT_EQ(read(npm_calls()), "ci --no-audit --no-fund --loglevel=error\n");
  EXPECT_NE(shell(setup + " --test 2>/dev/null").status, 0);
}

}  // namespace
}  // namespace ferrolune::testing
