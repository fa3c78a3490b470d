// Self-update with the real agent started by hand from the bundle, with no
// service manager to start it again: a new version whose check fails is
// refused and the running one goes on; a good one is switched to when the
// agent is idle, in the same process, and stays on trial until its first
// saved pass.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "tests/e2e/self_update.h"

namespace ferrolune::testing {
namespace {

TEST_F(SelfUpdate, AFailingVersionIsRefusedAndAGoodOneIsSwitchedToAndTried) {
  install("1.0", binary_for(*user_));
  const std::string one = hash();
  start();
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  ASSERT_TRUE(fs::is_directory(state() / "update/previous-version")) << log();

  // A version whose own check fails: refused, remembered, and 1.0 goes on.
  const fs::path failing = home() / "failing";
  std::ofstream(failing) << "#!/bin/sh\nexit 1\n";
  ::chmod(failing.c_str(), 0755);
  install("2.0", failing);
  ASSERT_TRUE(logged("Went back to version 1.0 from 2.0, because its own check failed.")) << log();
  EXPECT_EQ(hash(), one);
  EXPECT_TRUE(answers());
  RunResult refused = run_with_input(*user_, {"refused-versions"}, "");
  EXPECT_NE(refused.out.find("\"2.0\""), std::string::npos) << refused.out << refused.err;

  // A good version: switched to, the agent runs it in its own process
  // (nothing else would start it), and its first saved pass ends its trial.
  const pid_t before = agent_->pid();
  install("3.0", binary_for(*user_));
  ASSERT_TRUE(logged("restarting into 3.0")) << log();
  ASSERT_TRUE(logged("Updated to version 3.0.")) << log();
  EXPECT_TRUE(answers()) << log();
  EXPECT_TRUE(alive(before)) << "the agent ended instead of running the new version";
  EXPECT_EQ(count("start Ferrolune"), 2u) << log();
  auto status = this->status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->at("update").value("on_trial", true), false) << *status;
}

}  // namespace
}  // namespace ferrolune::testing
