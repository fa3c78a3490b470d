// A running-agent computer whose home is handed to its user at set-up, for
// tests that start the agent before they write anything of their own.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/running_agent.h"

namespace ferrolune::testing {

class AgentComputer : public RunningAgent {
 protected:
  void SetUp() override {
    RunningAgent::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    give_home_to(*user_);
  }

  using RunningAgent::at_terminal;
  struct Shown {
    int status;
    std::string screen;
    bool operator==(const Shown&) const = default;
  };
  // A command at a terminal, for comparing what it shows with the agent
  // running and without. How long a version is kept counts from the moment
  // of asking, so that moment is left out.
  Shown at_terminal(const std::vector<std::string>& args) {
    Terminal t(*user_, args);
    int status = t.finish();
    static const std::regex kept_until(R"("purge_on":\d+)");
    return {status, std::regex_replace(t.screen(), kept_until, R"("purge_on":N)")};
  }
};

}  // namespace ferrolune::testing
