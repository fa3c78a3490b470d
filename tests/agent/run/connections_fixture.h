// A control socket served in this process for the connection tests: a real
// socket, the accept loop and the connection threads over a dispatch table
// with stand-in handlers.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "agent/commands/peer.h"
#include "agent/run/connection.h"
#include "agent/run/control_socket.h"
#include "agent/shared/after_reply.h"
#include "agent/shared/client.h"
#include "core/state/logs.h"
#include "platform/unix_socket.h"
#include "tests/support/eventually.h"
#include "tests/support/socket_peer.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::daemon {

namespace fs = std::filesystem;
using records::Cmd;

class Connections : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dispatcher = std::make_shared<Dispatcher>();
    dispatcher->route(Cmd::Status, [](const Request&) -> Result<json::Value> {
      return json::Value{{"state", "idle"}};
    });
    dispatcher->route(Cmd::Footprint, [](const Request&) -> Result<json::Value> {
      throw std::runtime_error("a handler broke");
    });
    // As `quit` defers the agent's end: the deferred work looks whether the
    // asker has its reply.
    dispatcher->route(Cmd::Versions, [this](const Request&) -> Result<json::Value> {
      after_reply([this] {
        deferred_saw_reply_ = testing::eventually([this] { return replied_.load(); });
        deferred_ran_ = true;
      });
      return json::Value{{"ok", true}};
    });
    // A long job that watches its asker, as a search does.
    dispatcher->route(Cmd::Search, [this](const Request& request) -> Result<json::Value> {
      job_started_ = true;
      testing::eventually([&] { return client_gone(request.peek_fd); });
      job_saw_asker_go_ = true;
      return fail("the search was cancelled");
    });
    auto listener = bind_control_socket(socket_);
    ASSERT_TRUE(listener) << listener.error().full();
    listener_ = std::move(*listener);
    loop_ = std::thread([this, dispatcher] {
      accept_connections(listener_.get(), dispatcher, logs_, [this] { return !stop_.load(); });
    });
  }
  void TearDown() override {
    if (!loop_.joinable()) return;
    stop_ = true;
    (void)platform::connect_unix(socket_);  // wakes the accept
    loop_.join();
  }

  // One exchange on a fresh connection, as the front end does it.
  std::optional<json::Value> ask(const json::Value& request) {
    return ask_and_wait_at(socket_, request).value_or(std::nullopt);
  }
  // Writes `text` on `fd` and reads until the agent closes the connection.
  static std::string exchange_raw(int fd, const std::string& text) {
    testing::send_text(fd, text);
    ::shutdown(fd, SHUT_WR);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
    return got;
  }

  testing::TempDir home_{"fl-conn"};
  fs::path socket_ = home_ / "Ferrolune/control.sock";
  std::shared_ptr<logs::Logs> logs_ = std::make_shared<logs::Logs>(home_ / "logs", logs::Redactor({}));
  platform::Fd listener_;
  std::atomic<bool> stop_{false};
  std::thread loop_;
  std::atomic<bool> replied_{false};
  std::atomic<bool> deferred_saw_reply_{false};
  std::atomic<bool> deferred_ran_{false};
  std::atomic<bool> job_started_{false};
  std::atomic<bool> job_saw_asker_go_{false};
};

}  // namespace ferrolune::daemon
