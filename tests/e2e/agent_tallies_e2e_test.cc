// The skip tally with the real agent as a throwaway user: the first pass
// walks everything and the tally that follows shows in the status as a
// summary of what the rules left out; a restarted agent reads the summary
// back and, the full tally being done for the next 28 days, keeps its date.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "tests/e2e/running_agent.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

class Tallies : public RunningAgent {
 protected:
  void SetUp() override {
    RunningAgent::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(home() / "proj/node_modules/dep");
    std::ofstream(home() / "proj/package.json") << "{}";
    std::ofstream(home() / "proj/node_modules/dep/index.js") << std::string(1000, 'x');
    give_home_to(*user_);
  }
  size_t passes() const {
    const std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(" pass "); at != std::string::npos; at = text.find(" pass ", at + 1)) ++n;
    return n;
  }
  // The summary once a tally has counted and none is counting.
  std::optional<json::Value> counted() const {
    std::optional<json::Value> summary;
    bool done = status_until([&](const json::Value& s) {
      const json::Value found = s.value("skipped_summary", json::Value());
      if (!found.is_object() || s.value("skipped_counting", true)) return false;
      summary = found;
      return true;
    });
    return done ? summary : std::nullopt;
  }
};

TEST_F(Tallies, TheFirstPassIsTalliedOnceAndTheSummaryOutlivesTheAgent) {
  std::optional<json::Value> first;
  {
    Terminal agent(*user_, {"daemon"});
    ASSERT_TRUE(answers()) << log();
    ASSERT_TRUE(idle()) << log();
    first = counted();
    ASSERT_TRUE(first) << *status() << log();
    EXPECT_GE(first->value("bytes", uint64_t{0}), 1000u) << *first;
    EXPECT_GE(first->value("folders", uint64_t{0}), 1u) << *first;
    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.finish(), 143);
  }
  std::this_thread::sleep_for(1100ms);  // a new tally would carry a later date
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  // The new agent's first pass walks everything again.
  ASSERT_TRUE(status_until([&](const json::Value&) { return passes() == 2; }, 180s)) << log();
  ASSERT_TRUE(idle()) << log();
  std::optional<json::Value> again = counted();
  ASSERT_TRUE(again) << *status();
  EXPECT_EQ(*again, *first);
  ::kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.finish(), 143);
}

}  // namespace
}  // namespace ferrolune::testing
