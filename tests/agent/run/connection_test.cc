// The control connections in this process: a real socket, the accept loop
// and the connection threads over a dispatch table with stand-in handlers.
// Replies come in order, one per line; a line past 1 MiB, a line that isn't
// UTF-8 and a handler that throws each end their own connection only, and
// the agent answers the next one; work a handler defers waits for its reply.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/state/logs.h"
#include "tests/agent/run/connections_fixture.h"

namespace ferrolune::daemon {
namespace {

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
  EXPECT_EQ(*reply, (json::Value{{"error", "unknown command snapshots"}}));
}

}  // namespace
}  // namespace ferrolune::daemon
