// A throwaway user with a backup set up, for tests that run the real agent
// (`ferrolune daemon` at a terminal of its own) and ask it: where its socket
// is, whether it answers yet, and its log for the failure messages.
#pragma once

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "agent/shared/client.h"
#include "tests/e2e/computer.h"

namespace ferrolune::testing {

class RunningAgent : public Computer {
 protected:
  void SetUp() override {
    Computer::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(init_local(home() / "Backups/ferrolune").size(), 24u) << last_screen_;
    give_home_to(*user_);
  }
  fs::path socket() const { return state() / "control.sock"; }

  // Whether the agent answers at its socket, asked for up to 30 s.
  bool answers() const {
    using namespace std::chrono_literals;
    for (int i = 0; i < 300; ++i) {
      if (daemon::ask_at(socket(), {{"cmd", "status"}}, 2000ms)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  std::string log() const {
    std::ifstream in(state() / "logs/ferrolune.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace ferrolune::testing
