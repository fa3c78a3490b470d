// The real binary as a throwaway user: help and version as golden texts,
// exit statuses, and the app-only gate from a script, a terminal and a
// signed app.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands/running_agent.h"
#include "cli/commands/table.h"
#include "cli/console/gate.h"
#include "tests/e2e/front_end.h"
#include "tests/support/throwaway_user.h"
#include "tests/update/test_bundle.h"

namespace ferrolune {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::ThrowawayUser;
using testing::status_of;

class CliEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ThrowawayUser::possible()) GTEST_SKIP() << "needs root to make a throwaway user";
    user_.emplace();
    binary_ = user_->reachable(testing::ferrolune_binary());
  }
  RunResult run(const std::vector<std::string>& args) {
    return user_->run(testing::ferrolune_binary(), args, user_->base_env());
  }
  // Starts `argv` as the user with the given standard descriptors.
  pid_t spawn(const std::vector<std::string>& argv, std::map<std::string, std::string> env, int in,
              int out, int err) {
    const testing::ExecLine line(argv, env);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      line.run_as(*user_);
    }
    return pid;
  }
  // Runs in a pseudo-terminal: standard input, output and error all on it.
  RunResult in_terminal(const std::vector<std::string>& args) {
    testing::Terminal t(*user_, args);
    RunResult r;
    r.status = t.finish();
    r.out = t.screen();
    return r;
  }
  std::optional<ThrowawayUser> user_;
  fs::path binary_;
};

TEST_F(CliEntry, VersionHelpAndStatuses) {
  for (const char* flag : {"--version", "-V"}) {
    auto r = run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, testing::version_shown() + "\n");
  }
  auto help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Calm, encrypted backup\n\nUsage: ferrolune <COMMAND>\n\n"
                                   "Commands:\n  init                  Create a new encrypted "
                                   "backup. Prints your 24 words once\n"))
      << help.out;
  EXPECT_TRUE(help.out.ends_with(
      "  help                  Print this message or the help of the given subcommand(s)\n\n"
      "Options:\n  -h, --help     Print help\n  -V, --version  Print version\n"));
  EXPECT_EQ(run({"help"}).out, help.out);
  auto none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, help.out);
  auto two_step = run({"two-step"});
  EXPECT_EQ(two_step.status, 2);
  EXPECT_EQ(two_step.err,
            "Ask for a code from an authenticator app when signing in, as well as the emailed "
            "one\n\nUsage: ferrolune two-step <COMMAND>\n\nCommands:\n"
            "  on    Turn it on. You'll need an authenticator app\n"
            "  off   Turn it off\n"
            "  help  Print this message or the help of the given subcommand(s)\n\n"
            "Options:\n  -h, --help  Print help\n");
  // Linux has no permission that keeps a process out of protected folders:
  // only the user's own file modes do, so access is granted.
  auto access = run({"access"});
  EXPECT_EQ(access.status, 0);
  EXPECT_EQ(access.out, "yes\n");
  EXPECT_EQ(access.err, "");
}

// A case of its own for each command: the runs for all of them together
// take longer on a loaded machine than one test is given.
class CommandHelp : public CliEntry, public ::testing::WithParamInterface<cli::CommandDecl> {};

TEST_P(CommandHelp, EveryCommandHasItsHelp) {
  const cli::CommandDecl& c = GetParam();
  auto flag = run({c.name, "--help"});
  EXPECT_EQ(flag.status, 0) << c.name;
  EXPECT_TRUE(flag.out.starts_with(c.about + "\n\nUsage: ferrolune " + c.name)) << flag.out;
  if (!c.is_help_command()) {
    EXPECT_EQ(run({"help", c.name}).out, flag.out) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Each, CommandHelp, ::testing::ValuesIn(cli::command().subcommands),
                         [](const ::testing::TestParamInfo<cli::CommandDecl>& info) {
                           std::string name = info.param.name;
                           std::ranges::replace(name, '-', '_');
                           return name;
                         });

TEST_F(CliEntry, AppOnlyCommandsFromAScriptAreRefused) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"trust"}, {"uninstall"}, {"quiet-hours", "off"}, {"network", "block"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "Error: " + std::string(main::kNotTheApp) + "\n");
  }
  // Not app-only: past the gate, to asking the agent, which isn't running.
  for (const char* command : {"quiet-hours", "network"}) {
    auto r = run({command});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the background agent isn't running, so nothing can be changed"),
              std::string::npos)
        << r.err;
  }
  auto plan = run({"uninstall", "--plan"});
  EXPECT_EQ(plan.status, 0) << plan.err;
  EXPECT_TRUE(plan.out.starts_with(R"({"removes":)")) << plan.out;
}

TEST_F(CliEntry, APersonAtATerminalPassesTheGate) {
  // Past the gate, to the handler, which finds nothing set up.
  auto r = in_terminal({"activity"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("there's no backup key on this computer"), std::string::npos) << r.out;
}

// A test app signed with the test key runs the program as its child.
TEST_F(CliEntry, AChildOfTheSignedAppPassesTheGate) {
  const fs::path app = user_->home().parent_path() / "Ferrolune.app";
  const fs::path launcher = fs::path(FERROLUNE_TEST_APP);
  testing::make_app(app, launcher, binary_);
  fs::permissions(user_->home().parent_path(), fs::perms(0755));
  auto through_app = [&] {
    int out[2], err[2];
    pipe2(out, O_CLOEXEC);
    pipe2(err, O_CLOEXEC);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = spawn({(app / codesign::kAppExecutable).string(),
                       (app / codesign::kAgentExecutable).string(), "activity"},
                      user_->base_env(), null, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    close(null);
    RunResult r;
    testing::drain(out[0], err[0], r.out, r.err);
    r.status = status_of(pid);
    return r;
  };
  auto passed = through_app();
  EXPECT_EQ(passed.status, 1);
  EXPECT_EQ(passed.err, "Error: there's no backup key on this computer\n");

  std::ofstream(app / "Contents/Info.plist", std::ios::app) << "changed";
  auto tampered = through_app();
  EXPECT_EQ(tampered.err, "Error: " + std::string(main::kNotTheApp) + "\n");
}

}  // namespace
}  // namespace ferrolune
