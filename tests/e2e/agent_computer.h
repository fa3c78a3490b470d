// A running-agent computer whose home is handed to its user at set-up, for
// tests that start the agent before they write anything of their own.
#pragma once

#include "tests/e2e/running_agent.h"

namespace ferrolune::testing {

class AgentComputer : public RunningAgent {
 protected:
  void SetUp() override {
    RunningAgent::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    give_home_to(*user_);
  }
};

}  // namespace ferrolune::testing
