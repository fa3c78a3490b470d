// Storage that refuses the keys during a pass, with the real agent over a
// real S3 server behind a gate: the status says in words what storage
// refused and what to check, the agent tries again by itself once the keys
// work again (no file change, no poke), and the error is gone from the
// status and the doctor's report after the pass that works.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "tests/e2e/running_agent.h"
#include "tests/support/s3rver_skip.h"
#include "tests/support/storage_gate.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

class RefusedKeys : public RunningAgent {
 protected:
  void set_up_backup() override {
    SKIP_WITHOUT_S3RVER();
    s3_ = S3rver::start({"backups"});
    gate_ = std::make_unique<StorageGate>(s3_->endpoint());
    fs::create_directories(home() / "Documents");
    std::ofstream(home() / "Documents/letter.txt") << "first draft";
    init_s3(gate_->endpoint());
  }
  static std::string last_error(const json::Value& status) {
    const json::Value& e = status.value("last_error", json::Value());
    return e.is_string() ? e.get<std::string>() : std::string();
  }
  std::unique_ptr<S3rver> s3_;
  std::unique_ptr<StorageGate> gate_;
};

TEST_F(RefusedKeys, TheStatusSaysWhatToCheckAndTheAgentTriesAgainByItself) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();

  // A pass asked for while storage refuses the keys.
  gate_->shut();
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  ASSERT_TRUE(status_until([](const json::Value& s) { return !last_error(s).empty(); }, 120s))
      << *status() << log();
  const std::string words =
      "Storage refused this computer's keys (listing config: HTTP 403: InvalidAccessKeyId), so "
      "nothing is being saved. Check the access key and the secret key in the settings file \"" +
      (state() / "config.json").string() +
      "\", the bucket's name and region, and that this computer's clock is right. Ferrolune "
      "tries again by itself.";
  EXPECT_EQ(last_error(*status()), words);
  ASSERT_EQ(at_terminal({"status"}, &screen), 0) << screen;
  EXPECT_NE(screen.find(words), std::string::npos) << screen;
  // The log keeps storage's own answer.
  EXPECT_NE(log().find(" failed listing config: HTTP 403: InvalidAccessKeyId"), std::string::npos)
      << log();

  // The keys work again. Nothing changes and nothing asks: the retry is the
  // agent's own, on its schedule for failed passes (five minutes).
  gate_->open();
  EXPECT_TRUE(status_until(
      [](const json::Value& s) {
        return s.value("state", "") == "idle" && last_error(s).empty();
      },
      480s))
      << *status() << log();
  EXPECT_NE(log().find("nothing new since snapshot 1"), std::string::npos) << log();
  ASSERT_EQ(at_terminal({"status"}, &screen), 0) << screen;
  EXPECT_EQ(screen.find("Storage refused"), std::string::npos) << screen;
  ASSERT_EQ(at_terminal({"doctor"}, &screen), 0) << screen;
  EXPECT_NE(screen.find("ok  Errors: None showing."), std::string::npos) << screen;
  stop(agent);
}

}  // namespace
}  // namespace ferrolune::testing
