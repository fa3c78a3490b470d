// A throwaway user whose backup holds enough data that a restore of it is
// still writing when a test stops it, with the agent started on request.
// Test code.
#pragma once

#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "tests/e2e/running_agent.h"

namespace ferrolune::testing {

class BigBackup : public RunningAgent {
 protected:
  static constexpr int kFiles = 8;
  static constexpr size_t kFileBytes = 16'000'000;

  fs::path big() const { return home() / "Documents/big"; }
  fs::path backup() const { return store(); }

  void back_up() {
    fs::create_directories(big());
    std::mt19937_64 random(11);
    for (int i = 0; i < kFiles; ++i) {
      std::string data(kFileBytes, '\0');
      for (size_t at = 0; at + 8 <= data.size(); at += 8) {
        uint64_t v = random();
        std::memcpy(data.data() + at, &v, 8);
      }
      std::ofstream(big() / ("part" + std::to_string(i)), std::ios::binary) << data;
    }
    give_home_to(*user_);
    RunResult r = run_with_input(*user_, {"backup-now"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Starts the agent and waits until its first pass is over.
  void start_agent() {
    agent_.emplace(*user_, std::vector<std::string>{"daemon"});
    ASSERT_TRUE(answers()) << log();
    ASSERT_TRUE(idle()) << log();
  }
  void TearDown() override {
    if (agent_) stop(*agent_);
  }

  std::optional<Terminal> agent_;
};

}  // namespace ferrolune::testing
