// The control connections in this process: a real socket, the accept loop
// and the connection threads over a dispatch table with stand-in handlers.
// Replies come in order, one per line; a line past 1 MiB, a line that isn't
// UTF-8 and a handler that throws each end their own connection only, and
// the agent answers the next one; work a handler defers waits for its reply.
#include "agent/run/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/run/control_socket.h"
#include "agent/shared/after_reply.h"
#include "agent/shared/client.h"
#include "core/json/json_reader.h"
#include "core/state/logs.h"
#include "platform/unix_socket.h"
#include "tests/support/eventually.h"
#include "tests/support/socket_peer.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::daemon {
namespace {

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
};

TEST_F(Connections, EachLineGetsOneReplyInOrder) {
  auto fd = platform::connect_unix(socket_);
  ASSERT_TRUE(fd);
  std::string got = exchange_raw(fd->get(),
                                 "{\"cmd\":\"status\"}\n"
                                 "{\"cmd\":\"nope\"}\r\n"
                                 "not json\n"
                                 "{\"cmd\":\"status\"}\r\n");
  EXPECT_EQ(got,
            "{\"state\":\"idle\"}\n"
            "{\"error\":\"unknown command nope\"}\n"
            "{\"error\":\"expected ident at line 1 column 2\"}\n"
            "{\"state\":\"idle\"}\n");
}

TEST_F(Connections, LastLineWithoutLineEndIsAnswered) {
  auto fd = platform::connect_unix(socket_);
  ASSERT_TRUE(fd);
  EXPECT_EQ(exchange_raw(fd->get(), "{\"cmd\":\"status\"}"), "{\"state\":\"idle\"}\n");
}

TEST_F(Connections, OverlongLineEndsOnlyItsConnection) {
  for (size_t length : {kLongestRequest + 1, 2 * kLongestRequest}) {
    auto fd = platform::connect_unix(socket_);
    ASSERT_TRUE(fd);
    // A request whose bytes go on past the cap: the agent stops reading and
    // closes, so no reply comes, however the line would have ended.
    std::string line = "{\"cmd\":\"status\",\"pad\":\"" + std::string(length, 'x') + "\"}\n";
    EXPECT_EQ(exchange_raw(fd->get(), line), "") << length;
    EXPECT_EQ(ask({{"cmd", "status"}}), (json::Value{{"state", "idle"}}));
  }
}

TEST_F(Connections, LineJustUnderTheCapIsRead) {
  auto fd = platform::connect_unix(socket_);
  ASSERT_TRUE(fd);
  std::string head = "{\"cmd\":\"status\",\"pad\":\"";
  std::string line = head + std::string(kLongestRequest - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(line.size(), kLongestRequest);
  EXPECT_EQ(exchange_raw(fd->get(), line + "\r\n"), "{\"state\":\"idle\"}\n");
}

TEST_F(Connections, LineThatIsNotUtf8EndsItsConnection) {
  auto fd = platform::connect_unix(socket_);
  ASSERT_TRUE(fd);
  EXPECT_EQ(exchange_raw(fd->get(), "{\"cmd\":\"status\"}\n{\"cmd\":\"st\xff\"}\n{\"cmd\":\"status\"}\n"),
            "{\"state\":\"idle\"}\n");
  EXPECT_EQ(ask({{"cmd", "status"}}), (json::Value{{"state", "idle"}}));
}

TEST_F(Connections, ThrowingHandlerEndsItsConnectionAndIsLogged) {
  auto fd = platform::connect_unix(socket_);
  ASSERT_TRUE(fd);
  EXPECT_EQ(exchange_raw(fd->get(), "{\"cmd\":\"footprint\"}\n{\"cmd\":\"status\"}\n"), "");
  EXPECT_EQ(ask({{"cmd", "status"}}), (json::Value{{"state", "idle"}}));
  // The connection closes as the handler's exception unwinds, before the
  // thread that served it writes the log line.
  const std::string logged = "panic connection failed: a handler broke";
  EXPECT_TRUE(testing::eventually([&] {
    auto lines = logs::tail(home_.path(), 10);
    return !lines.empty() && lines.back().find(logged) != std::string::npos;
  })) << "no log line " << logged;
}

TEST_F(Connections, WorkDeferredByAHandlerRunsOnceItsReplyHasGone) {
  EXPECT_EQ(ask({{"cmd", "versions"}}), (json::Value{{"ok", true}}));
  replied_ = true;
  EXPECT_TRUE(testing::eventually([&] { return deferred_ran_.load(); }));
  EXPECT_TRUE(deferred_saw_reply_);
  // Outside a connection, the work is done at once.
  bool done = false;
  after_reply([&] { done = true; });
  EXPECT_TRUE(done);
}

TEST_F(Connections, ManyAtOnceAreAllAnswered) {
  constexpr int kClients = 200;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      if (ask({{"cmd", "status"}}) == json::Value{{"state", "idle"}}) ++answered;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered.load(), kClients);
}

TEST_F(Connections, CommandWithoutHandlerSaysSo) {
  auto reply = ask({{"cmd", "snapshots"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (json::Value{{"error",
                                  "the background agent can't do snapshots yet: it isn't built "
                                  "in this version of Ferrolune"}}));
}

}  // namespace
}  // namespace ferrolune::daemon
