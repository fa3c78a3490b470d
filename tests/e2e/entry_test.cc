// The real binary, run as a throwaway user with a home folder of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/throwaway_user.h"

namespace ferrolune {
namespace {

using testing::ThrowawayUser;

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ThrowawayUser::possible()) GTEST_SKIP() << "needs root to make a throwaway user";
    user_.emplace();
  }
  testing::RunResult run(const std::vector<std::string>& args,
                         std::map<std::string, std::string> env) {
    return user_->run(testing::ferrolune_binary(), args, env);
  }
  std::optional<ThrowawayUser> user_;
};

TEST_F(Entry, VersionPrintsNameAndVersion) {
  for (const char* flag : {"--version", "-V"}) {
    auto r = run({flag}, user_->base_env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ferrolune 0.1.3\n");
  }
}

TEST_F(Entry, TestHookIsRefusedEvenWhenEmpty) {
  auto env = user_->base_env();
  env["FERROLUNE_SOCKET"] = "";
  auto r = run({"--version"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: this build of Ferrolune doesn't take FERROLUNE_SOCKET, which is for tests. "
            "Unset it, or use a build made with `--features test-hooks`\n");
}

TEST_F(Entry, ForeignHomeIsRefused) {
  auto env = user_->base_env();
  env["HOME"] = "/tmp";
  auto r = run({"--version"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: HOME isn't this user's home folder, and this build of Ferrolune only works in "
            "that one. Tests need a build made with `--features test-hooks`\n");
}

TEST_F(Entry, HomeWithTrailingSlashOrThroughALinkIsAccepted) {
  std::filesystem::path link = user_->home().parent_path() / "home-link";
  std::filesystem::create_directory_symlink(user_->home(), link);
  for (const std::string& home : {user_->home().string() + "/", link.string()}) {
    auto env = user_->base_env();
    env["HOME"] = home;
    auto r = run({"--version"}, env);
    EXPECT_EQ(r.status, 0) << home << ": " << r.err;
    EXPECT_EQ(r.out, "ferrolune 0.1.3\n");
  }
}

TEST_F(Entry, NoArgumentsIsAUsageMistake) {
  auto r = run({}, user_->base_env());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Usage: ferrolune <COMMAND>"), std::string::npos);
}

}  // namespace
}  // namespace ferrolune
