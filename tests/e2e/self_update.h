// A throwaway user whose agent runs from an app bundle in its home, as the
// systemd unit starts it: tests install versions around a program, as the
// app replaces its bundle, and start the bundle's program by hand.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/agent_computer.h"
#include "update/bundle/bundle_maker.h"
#include "update/tree_hash.h"

namespace ferrolune::testing {

class SelfUpdate : public AgentComputer {
 protected:
  fs::path app() const { return home() / "Applications/Ferrolune.app"; }
  fs::path exe() const { return app() / "Contents/Resources/bin/ferrolune"; }
  // Installs `version` around `program`, as the app replaces its bundle.
  void install(const std::string& version, const fs::path& program) {
    fs::create_directories(app().parent_path());
    auto made = bundle::make(app(), {.agent = program, .app = std::nullopt, .version = version,
                                     .update_key = std::nullopt});
    ASSERT_TRUE(made) << made.error().full();
    give_home_to(*user_);
  }
  // Starts the bundle's program, as the unit or a person does.
  void start() {
    agent_ = std::make_unique<Terminal>(*user_, std::vector<std::string>{exe().string(), "daemon"},
                                        user_->base_env());
  }
  bool logged(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  // Whether `pid` runs (a process that ended but isn't reaped yet doesn't).
  static bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
  }
  // How many times `text` is in the log.
  size_t count(const std::string& text) const {
    const std::string all = log();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  std::string hash() const { return update::tree_hash(app()).value_or("none"); }
  std::unique_ptr<Terminal> agent_;
};

}  // namespace ferrolune::testing
