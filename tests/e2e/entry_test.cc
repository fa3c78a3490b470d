// The real binary, run as a throwaway user with a home folder of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/console/shown.h"
#include "tests/e2e/front_end.h"
#include "tests/support/throwaway_user.h"

namespace ferrolune {
namespace {

using cli::kShownLength;
using testing::ThrowawayUser;

class Entry : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp at once, so `user_` stays empty, and the test body, which
  // dereferences it unchecked, isn't run.
  void SetUp() override {
    if (!ThrowawayUser::possible()) GTEST_SKIP() << "needs root to make a throwaway user";
    user_.emplace();
  }
  // Callers start from `base_env()` and alter a copy, so a change to one run's environment doesn't
  // reach the next.
  testing::RunResult run(const std::vector<std::string>& args,
                         std::map<std::string, std::string> env,
                         testing::Output output = testing::Output::Pipe) {
    return user_->run(testing::ferrolune_binary(), args, env, output);
  }
  // Optional so that the user is made only once SetUp knows it can be. Each test has its own
  // fixture object and so its own user.
  std::optional<ThrowawayUser> user_;
};

TEST_F(Entry, VersionPrintsNameAndVersion) {
  for (const char* flag : {"--version", "-V"}) {
    auto r = run({flag}, user_->base_env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, testing::version_shown() + "\n");
  }
}

// Being set is what counts, not the value. `--version` needs no agent, so the refusal must come
// before the argument is acted on, and standard output stays empty.
TEST_F(Entry, TestHookIsRefusedEvenWhenEmpty) {
  auto env = user_->base_env();
  env["FERROLUNE_SOCKET"] = "";
  auto r = run({"--version"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: Ferrolune doesn't take FERROLUNE_SOCKET, which is for tests. Unset it\n");
}

TEST_F(Entry, ForeignHomeIsRefused) {
  auto env = user_->base_env();
  env["HOME"] = "/tmp";
  auto r = run({"--version"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: HOME isn't this user's home folder, and Ferrolune only works in that one. Set "
            "HOME to that folder, or unset it\n");
}

// The spelling of HOME may differ as long as it leads to the same folder, so comparing the strings
// alone would fail both cases.
TEST_F(Entry, HomeWithTrailingSlashOrThroughALinkIsAccepted) {
  std::filesystem::path link = user_->home().parent_path() / "home-link";
  std::filesystem::create_directory_symlink(user_->home(), link);
  for (const std::string& home : {user_->home().string() + "/", link.string()}) {
    auto env = user_->base_env();
    env["HOME"] = home;
    auto r = run({"--version"}, env);
    EXPECT_EQ(r.status, 0) << home << ": " << r.err;
    EXPECT_EQ(r.out, testing::version_shown() + "\n");
  }
}

// Usage mistakes exit with 2, while the refusals above exit with 1.
TEST_F(Entry, NoArgumentsIsAUsageMistake) {
  auto r = run({}, user_->base_env());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Usage: ferrolune <COMMAND>"), std::string::npos);
}

TEST_F(Entry, OutputThatCannotBeWrittenIsAFailure) {
  struct Case {
    const char* flag;
    testing::Output output;
    const char* reason;
  };
  // Errors 28 and 9 are ENOSPC and EBADF on Linux. Both flags are tried with each, since the
  // version and the help text must both notice a failed write.
  const Case cases[] = {
      {"--version", testing::Output::Full, "No space left on device (os error 28)"},
      {"--help", testing::Output::Full, "No space left on device (os error 28)"},
      {"--version", testing::Output::Closed, "Bad file descriptor (os error 9)"},
      {"--help", testing::Output::Closed, "Bad file descriptor (os error 9)"},
  };
  for (const Case& c : cases) {
    auto r = run({c.flag}, user_->base_env(), c.output);
    EXPECT_EQ(r.status, 1) << c.flag << " " << c.reason;
    EXPECT_EQ(r.err, std::string("Error: couldn't write to standard output\n\nCaused by:\n    ") +
                         c.reason + "\n")
        << c.flag;
  }
}

// An unknown command writes only to standard error, so the closed output must neither change the
// status from 2 to 1 nor be mentioned.
TEST_F(Entry, AClosedOutputThatIsNotWrittenToIsNoFailure) {
  auto r = run({"bogus"}, user_->base_env(), testing::Output::Closed);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find("standard output"), std::string::npos) << r.err;
}

TEST_F(Entry, AnUnrecognisedArgumentIsShownEscapedAndCut) {
  struct Case {
    std::string typed;
    std::string shown;
  };
  // Control characters turn into visible escapes, valid UTF-8 such as the é stays as it is, and
  // the stray byte 0xff is written out as \xff. The long argument is cut to `kShownLength`
  // characters and then gets three dots, so the dots come on top of that length.
  const Case cases[] = {
      // An escape sequence that would retitle the terminal, and a bell.
      {"\x1b]0;owned\x07", "\\u{1b}]0;owned\\u{7}"},
      {"caf\xc3\xa9\xff", "caf\xc3\xa9\\xff"},
      {std::string(131'000, 'a'), std::string(kShownLength, 'a') + "..."},
  };
  for (const Case& c : cases) {
    auto r = run({c.typed}, user_->base_env());
    EXPECT_EQ(r.status, 2);
    // Only the first line is compared, which leaves the rest of the usage message free to change.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "error: unrecognized subcommand '" + c.shown + "'");
  }
}

}  // namespace
}  // namespace ferrolune
