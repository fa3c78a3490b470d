// The running-agent computer (running_agent.h) with its backup in an S3
// bucket of s3rver rather than in a folder, for tests of storage that stops
// answering: s3rver can be stopped where it stands and let go on. Skipped
// where s3rver can't run (and failed under CI).
#pragma once

#include <fstream>
#include <memory>

#include "tests/e2e/running_agent.h"
#include "tests/support/s3rver.h"
#include "tests/support/s3rver_skip.h"

namespace ferrolune::testing {

class InS3 : public RunningAgent {
 protected:
  void SetUp() override {
    Computer::SetUp();
    if (IsSkipped()) return;
    SKIP_WITHOUT_S3RVER();
    s3_ = S3rver::start({"backups"});
    const fs::path file = home() / "s3.json";
    std::ofstream(file) << R"({"hot":{"endpoint":")" << s3_->endpoint()
                        << R"(","region":"us-east-1","bucket":"backups","access_key":"S3RVER",)"
                        << R"("secret_key":"S3RVER","prefix":"mine/"}})";
    give_home_to(*user_);
    Terminal t(*user_, {"init", "--s3-config", file.string()});
    ASSERT_QUIZ_REACHED(t);
    pass_quiz(t, shown_words(t.screen()));
    ASSERT_EQ(t.finish(), 0) << t.screen();
    upkeep_just_done();
    give_home_to(*user_);
  }
  std::unique_ptr<S3rver> s3_;
};

}  // namespace ferrolune::testing
