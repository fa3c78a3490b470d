// Self-update with the real agent under a supervisor that starts the
// bundle's program again whenever it ends, as the service manager does:
// a new version whose check fails is refused and the running one goes on;
// a good one is switched to when the agent is idle and stays on trial until
// its first saved pass.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "tests/e2e/agent_computer.h"
#include "update/bundle/bundle_maker.h"
#include "update/tree_hash.h"

namespace ferrolune::testing {
namespace {

class SelfUpdate : public AgentComputer {
 protected:
  fs::path app() const { return home() / "Applications/Ferrolune.app"; }
  fs::path exe() const { return app() / "Contents/Resources/bin/ferrolune"; }
  // Installs `version` around `program`, as the app replaces its bundle.
  void install(const std::string& version, const fs::path& program) {
    fs::create_directories(app().parent_path());
    auto made = bundle::make(app(), {.agent = program, .app = std::nullopt, .version = version,
                                     .update_key = std::nullopt});
    ASSERT_TRUE(made) << made.error().full();
    give_home_to(*user_);
  }
  // The supervisor: starts the bundle's program.
  void start() {
    agent_ = std::make_unique<Terminal>(*user_, std::vector<std::string>{exe().string(), "daemon"},
                                        user_->base_env());
  }
  bool logged(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  std::string hash() const { return update::tree_hash(app()).value_or("none"); }
  std::unique_ptr<Terminal> agent_;
};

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

  // A good version: switched to, the agent restarts into it, and its first
  // saved pass ends its trial.
  install("3.0", binary_for(*user_));
  ASSERT_TRUE(logged("restarting into 3.0")) << log();
  EXPECT_EQ(agent_->finish(), 143);
  start();
  ASSERT_TRUE(answers()) << log();
  EXPECT_TRUE(logged("Updated to version 3.0.")) << log();
  auto status = this->status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->at("update").value("on_trial", true), false) << *status;
}

}  // namespace
}  // namespace ferrolune::testing
