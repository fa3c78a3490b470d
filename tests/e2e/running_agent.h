// A throwaway user whose backup is set up in a folder of its home, for
// tests that run the real agent (`ferrolune daemon`) and ask it over its
// control socket as the app or a program would.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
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
    ASSERT_EQ(init_local(store()).size(), 24u) << last_screen_;
    upkeep_just_done();
  }
  fs::path store() const { return home() / "Backups/ferrolune"; }
  fs::path socket() const { return state() / "control.sock"; }

  std::optional<json::Value> status() const {
    using namespace std::chrono_literals;
    return daemon::ask_at(socket(), {{"cmd", "status"}}, 2000ms);
  }
  // Asks the status every 100 ms for up to `limit` until `done` holds of it.
  template <class Done>
  bool status_until(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto s = status(); s && done(*s)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Whether the agent answers at its socket.
  bool answers() const { return agent_answers(); }
  // Whether the first pass, which every start runs, is done and the agent
  // idle.
  bool idle() const {
    return status_until(
        [](const json::Value& s) {
          return s.value("state", "") == "idle" &&
                 !s.value("last_success", json::Value()).is_null();
        },
        std::chrono::seconds(180));
  }
  std::string log() const {
    std::ifstream in(state() / "logs/ferrolune.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
  }
};

}  // namespace ferrolune::testing
