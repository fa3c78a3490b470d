// The running-agent computer (running_agent.h) with its backup in an S3
// bucket of s3rver rather than in a folder, for tests of storage that stops
// answering: s3rver can be stopped where it stands and let go on. Skipped
// where s3rver can't run (and failed under CI).
#pragma once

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
    init_s3(s3_->endpoint(), "mine/");
    if (HasFatalFailure()) return;
    upkeep_just_done();
    give_home_to(*user_);
  }
  std::unique_ptr<S3rver> s3_;
};

}  // namespace ferrolune::testing
