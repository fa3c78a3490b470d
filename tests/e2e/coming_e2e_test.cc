// What the status says is coming, with the real agent as a throwaway user:
// a folder that begins to be left out shows in the skipped line after the
// pass that met it.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/running_agent.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

const json::Value kNull;

class Coming : public RunningAgent {
 protected:
  // The status when `done` first held of it within `limit`; none otherwise.
  template <class Done>
  std::optional<json::Value> status_when(Done done, std::chrono::seconds limit = 120s) const {
    std::optional<json::Value> seen;
    const bool held = status_until(
        [&](const json::Value& s) {
          if (!done(s)) return false;
          seen = s;
          return true;
        },
        limit);
    return held ? seen : std::nullopt;
  }
  std::string status_lines() const {
    RunResult r = run_with_input(*user_, {"status"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST_F(Coming, AFolderThatBeginsToBeLeftOutShowsInTheSkippedLine) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  auto counted = [](const json::Value& s) {
    const json::Value& summary = s.value("skipped_summary", kNull);
    return summary.is_object() && !s.value("skipped_counting", true);
  };
  std::optional<json::Value> first = status_when(counted);
  ASSERT_TRUE(first) << *status() << log();
  const json::Value& before = (*first)["skipped_summary"];
  const uint64_t folders_before = before.value("folders", uint64_t{0});
  const uint64_t bytes_before = before.value("bytes", uint64_t{0});

  fs::create_directories(home() / "proj/node_modules/dep");
  std::ofstream(home() / "proj/package.json") << "{}";
  std::ofstream(home() / "proj/node_modules/dep/index.js") << std::string(5000, 'x');
  give_home_to(*user_);
  std::optional<json::Value> after = status_when([&](const json::Value& s) {
    const json::Value& summary = s.value("skipped_summary", kNull);
    return summary.is_object() && summary.value("folders", uint64_t{0}) > folders_before;
  });
  ASSERT_TRUE(after) << *status() << log();
  const json::Value& summary = (*after)["skipped_summary"];
  EXPECT_EQ(summary.value("folders", uint64_t{0}), folders_before + 1) << summary;
  EXPECT_GE(summary.value("bytes", uint64_t{0}), bytes_before + 5000) << summary;
  EXPECT_EQ(summary.value("as_of", uint64_t{0}), before.value("as_of", uint64_t{0}))
      << "dated by the last full count";
  const std::string lines = status_lines();
  EXPECT_NE(lines.find("Skipped " + std::to_string(folders_before + 1) + " folders and "),
            std::string::npos)
      << lines;
  // Met again by the passes after, it is counted once.
  written(home() / "proj/README", 100);
  const uint64_t seq = seq_of(*after);
  ASSERT_TRUE(saved_past(seq, 120s)) << *status() << log();
  EXPECT_EQ((*status())["skipped_summary"].value("folders", uint64_t{0}), folders_before + 1);
  stop(agent);
}

}  // namespace
}  // namespace ferrolune::testing
