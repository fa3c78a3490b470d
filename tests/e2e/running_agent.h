// A throwaway user whose backup is set up in a folder of its home, for
// tests that run the real agent (`ferrolune daemon`) and ask it over its
// control socket as the app or a program would.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/shared/client.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "tests/e2e/computer.h"
#include "tests/e2e/home_files.h"

namespace ferrolune::testing {

class RunningAgent : public Computer {
 protected:
  void SetUp() override {
    Computer::SetUp();
    if (IsSkipped()) return;
    set_up_backup();
    if (IsSkipped() || HasFatalFailure()) return;
    upkeep_just_done();
  }
  // Where the backup goes: a folder of the home, unless a test keeps it
  // elsewhere.
  virtual void set_up_backup() { ASSERT_EQ(init_local(store()).size(), 24u) << last_screen_; }
  fs::path store() const { return home() / "Backups/ferrolune"; }
  fs::path socket() const { return state() / "control.sock"; }

  std::optional<json::Value> status() const {
    using namespace std::chrono_literals;
    return ask_agent({{"cmd", "status"}}, 2000ms);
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
  std::string log() const { return read(state() / "logs/ferrolune.log"); }
  // The text at `key`, or "" where the key is absent or null: a status
  // writes a note it has none of as null.
  static std::string text_at(const json::Value& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  static uint64_t seq_of(const json::Value& status) {
    const json::Value& seq = status.value("last_seq", json::Value());
    return seq.is_number_unsigned() ? seq.get<uint64_t>() : 0;
  }
  // Whether, within `limit`, the agent is idle after a pass that worked and
  // saved a snapshot past `seq`.
  bool saved_past(uint64_t seq, std::chrono::seconds limit) const {
    return status_until(
        [&](const json::Value& s) {
          return s.value("state", "") == "idle" && seq_of(s) > seq &&
                 s.value("last_error", json::Value()).is_null();
        },
        limit);
  }
  // Writes `bytes` of noise drawn from `seed` (files of different seeds
  // share no chunk) and gives the home back to the user.
  std::string written(const fs::path& path, size_t bytes, uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::string data(bytes, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << data;
    give_home_to(*user_);
    return data;
  }
  // Edits config.json as a person's editor would: the whole file replaced,
  // as the user's with its mode, and nothing else of the home touched (a
  // change there would start a pass of its own).
  void edit_settings(const std::function<void(json::Value&)>& change) {
    const fs::path file = state() / "config.json";
    json::Value object = *json::parse(read(file));
    change(object);
    const fs::path tmp = state() / "config.json.edit";
    std::ofstream(tmp) << json::write_pretty(object);
    fs::permissions(tmp, fs::status(file).permissions());
    EXPECT_EQ(::chown(tmp.c_str(), user_->uid(), user_->gid()), 0) << tmp;
    fs::rename(tmp, file);
  }
  int at_terminal(const std::vector<std::string>& args, std::string* screen) {
    Terminal t(*user_, args);
    int status = t.finish();
    *screen = t.screen();
    return status;
  }
  // The file as `restore` brings it back from the newest snapshot, with no
  // agent running; none when it doesn't.
  std::optional<std::string> restored(const fs::path& file) {
    std::string screen;
    const fs::path out = home() / "Restored" / file.filename();
    EXPECT_EQ(at_terminal({"restore", file.string(), "--to", out.string()}, &screen), 0) << screen;
    auto back = find_below(out, file.filename().string());
    if (!back) return std::nullopt;
    return read(*back);
  }
  void stop(Terminal& agent) {
    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.finish(), 143);
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
  }
};

// The same, protecting ~/Documents with a letter in it, the home handed to
// the user.
class AgentOverDocuments : public RunningAgent {
 protected:
  void set_up_backup() override {
    RunningAgent::set_up_backup();
    fs::create_directories(docs());
    std::ofstream(docs() / "letter.txt") << "first draft";
    give_home_to(*user_);
  }
  fs::path docs() const { return home() / "Documents"; }
};

}  // namespace ferrolune::testing
