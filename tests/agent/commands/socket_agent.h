// A running agent in this process, asked over its real control socket: the
// shared state over a fresh backup in a folder store, with the settings and
// the state folder in a home folder of the test's own, the dispatch table
// every command is routed through, and the accept loop on its own thread.
// Being this same program of this same user, the test is taken for the app.
// As in the agent, loads in this process are guarded with the backup's key
// set, which is therefore one for the whole test program.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "agent/commands/agent_commands.h"
#include "agent/commands/reply.h"
#include "agent/run/connection.h"
#include "agent/run/control_socket.h"
#include "agent/run/threads.h"
#include "agent/shared/client.h"
#include "agent/shared/pass_config.h"
#include "agent/state/agent_state.h"
#include "agent/state/settings_apply.h"
#include "core/backup/pass.h"
#include "core/state/anchor.h"
#include "core/state/guard.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "core/store/local.h"
#include "platform/unix_socket.h"
#include "tests/support/key_copy.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::daemon::testing {

namespace fs = std::filesystem;

class SocketAgent : public ::testing::Test {
 protected:
  static const keys::Keys& agent_keys() {
    static const auto kept = std::make_shared<const keys::Keys>(keys::Keys::generate());
    config::set_agent_keys(kept);
    return *kept;
  }

  void SetUp() override {
    fs::create_directories(dir / "store");
    fs::create_directories(home / "Documents");
    ASSERT_TRUE(keychain::save_master_key(keys.master(), home));
    config.store = config::LocalStore{dir / "store", false};
    config.host = "test-host";
    config.sources = {home / "Documents"};
    config.only_sources = true;
    ASSERT_TRUE(config::save(config, home));
    ASSERT_TRUE(config::save_chosen(config, keys, home));
    auto repo = repo::Repo::init(store::local::open(dir / "store", false),
                                 ferrolune::testing::copy_of(keys), folder);
    ASSERT_TRUE(repo) << repo.error().full();
    start(std::move(*repo));
  }
  void TearDown() override {
    if (!loop.joinable()) return;
    stop = true;
    (void)platform::connect_unix(socket);  // wakes the accept
    loop.join();
  }

  // The agent's start: the state, the settings applied, the socket served.
  void start(repo::Repo::Ref repo) {
    AgentParts parts;
    parts.repo = std::move(repo);
    parts.backup_control = std::make_shared<control::Control>();
    parts.logs = logs;
    parts.notifier = notifier;
    parts.anchor = std::make_shared<anchor::KeychainAnchor>(home);
    parts.home = home;
    parts.version = "9.9.9";
    parts.start_thread = detached_starter(logs);
    state = make_agent_state(std::move(parts));
    apply_settings(*state, config);
    dispatcher = std::make_shared<Dispatcher>();
    route_agent_commands(*dispatcher, state);
    auto listener = bind_control_socket(socket);
    ASSERT_TRUE(listener) << listener.error().full();
    loop = std::thread([this, fd = std::make_shared<platform::Fd>(std::move(*listener))] {
      accept_connections(fd->get(), dispatcher, logs, [this] { return !stop.load(); });
    });
  }

  // The agent's reply to one request, on a connection of its own.
  json::Value ask(const json::Value& request) const {
    auto reply = ask_and_wait_at(socket, request);
    EXPECT_TRUE(reply && *reply) << request;
    return reply && *reply ? **reply : json::Value(nullptr);
  }
  // The reply to `request` through the dispatch table alone, as a
  // connection whose asker's end is `peer` would get it.
  json::Value answer(const json::Value& request, int peer) const {
    std::string line = reply_line(request);
    line.pop_back();
    return dispatcher->answer(line, false, peer);
  }
  // A pass over the settings in config.json, as the worker runs one.
  repo::Snapshot pass() const {
    config::Config settings = config::load_checked(home, &keys).value();
    auto pass = pass_config(settings, *state->repo);
    EXPECT_TRUE(pass) << pass.error().full();
    control::Control control;
    backup::Progress progress;
    auto saved = backup::run(*state->repo, *pass, control, progress);
    EXPECT_TRUE(saved) << saved.error().full();
    return saved.value_or(repo::Snapshot{});
  }
  // The error text of a reply; empty when it is no error.
  static std::string error_of(const json::Value& reply) {
    return reply.is_object() && reply.contains("error") ? reply["error"].get<std::string>() : "";
  }

  // config.json as the settings record; the accepted settings.
  config::Config on_disk() const { return config::load_unchecked(home, nullptr).value(); }
  std::optional<config::Config> chosen() const { return config::load_chosen(keys, home); }
  std::string file_text(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_text(const fs::path& file, const std::string& text) const {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  fs::path config_file() const { return folder / "config.json"; }
  std::string log() const { return file_text(logs::folder_in(folder) / "ferrolune.log"); }
  size_t posts() const { return notifier->posted().size(); }

  ferrolune::testing::TempDir dir{"fl-sock"};
  fs::path home = dir / "home";
  fs::path folder = home / config::kStateFolder;
  fs::path socket = folder / "control.sock";
  const keys::Keys& keys = agent_keys();
  config::Config config;
  std::shared_ptr<logs::Logs> logs =
      std::make_shared<logs::Logs>(logs::folder_in(folder), logs::Redactor::of(keys));
  std::shared_ptr<platform::RecordingNotifier> notifier =
      std::make_shared<platform::RecordingNotifier>();
  std::shared_ptr<AgentState> state;
  std::shared_ptr<Dispatcher> dispatcher;
  std::atomic<bool> stop{false};
  std::thread loop;
};

}  // namespace ferrolune::daemon::testing
