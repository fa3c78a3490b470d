// A control socket served in this process for the connection tests: a real
// socket, the accept loop and the connection threads over a dispatch table
// with stand-in handlers.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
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

// The answers of requests that wait for them, given by the test.
class LaterAnswers {
 public:
  Leave add(Deliver deliver) {
    std::lock_guard lock(mutex_);
    const uint64_t id = ++last_;
    waiting_.emplace(id, std::move(deliver));
    return [this, id] {
      std::lock_guard lock(mutex_);
      if (waiting_.erase(id) > 0) ++left_;
    };
  }
  size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  size_t left() const {
    std::lock_guard lock(mutex_);
    return left_;
  }
  void answer_all(const json::Value& reply) {
    std::map<uint64_t, Deliver> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(waiting_);
    }
    for (auto& [id, deliver] : taken) deliver(reply);
  }

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, Deliver> waiting_;
  uint64_t last_ = 0;
  size_t left_ = 0;
};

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
    // A request that waits its turn, as a check does.
    dispatcher->route_waiting<Cmd::Prune>(
        [this](const records::NoKeys&, const Asking&, Deliver deliver) {
          return later_.add(std::move(deliver));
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
  LaterAnswers later_;
};

}  // namespace ferrolune::daemon
