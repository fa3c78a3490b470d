// Asking the agent, against small socket peers that stand in for it: no
// agent in its three forms, the 5 s limit of `ask`, a reply far longer than
// one read, a peer that hangs up.
#include "agent/shared/client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/sync_point.h"
#include "core/json/json_record.h"
#include "tests/support/socket_peer.h"
#include "tests/support/temp_dir.h"

namespace ferrolune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::bound_socket;
using testing::Peer;
using testing::send_text;

class AgentClient : public ::testing::Test {
 protected:
  AgentClient() { fs::create_directories(socket_.parent_path()); }
  testing::TempDir home_{"fl-ask"};
  config::Home home() const { return home_.path(); }
  fs::path socket_ = home_.path() / "Library/Application Support/Ferrolune/control.sock";
  const json::Value status_{{"cmd", "status"}};
};

TEST_F(AgentClient, NoAgentIsNeverAnError) {
  // No socket file at all.
  EXPECT_FALSE(daemon::ask(status_, home()));
  auto waited = daemon::ask_and_wait(status_, home());
  ASSERT_TRUE(waited);
  EXPECT_FALSE(*waited);
  // A socket file left by an agent that is gone, and one bound by a process
  // that never listens: both refuse the connection.
  for (bool leave_stale : {true, false}) {
    int fd = bound_socket(socket_, false);
    if (leave_stale) ::close(fd);
    EXPECT_FALSE(daemon::ask(status_, home()));
    auto outcome = daemon::ask_and_wait(status_, home());
    ASSERT_TRUE(outcome) << outcome.error().full();
    EXPECT_FALSE(*outcome);
    if (!leave_stale) ::close(fd);
    fs::remove(socket_);
  }
  // No descriptor is left open by the attempts.
  int next = ::dup(0);
  ::close(next);
  int again = ::dup(0);
  EXPECT_EQ(again, next);
  ::close(again);
}

TEST_F(AgentClient, TheRequestIsOneCompactLineWithSortedKeys) {
  Peer peer(socket_, [](int fd) { send_text(fd, "{\"ok\":true}\r\n"); });
  auto reply = daemon::ask(json::Value{{"full", false}, {"cmd", "run"}}, home());
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (json::Value{{"ok", true}}));  // the carriage return is white space
  EXPECT_EQ(peer.request(), "{\"cmd\":\"run\",\"full\":false}\n");
}

// A question hung up on, before it is sent or while its answer is awaited:
// the agent sees the asking side end (as it sees an asker gone) and its
// answer still arrives.
TEST_F(AgentClient, AHangUpEndsTheAskingSideAndTheAnswerStillArrives) {
  for (bool before : {true, false}) {
    daemon::HangUp hang_up;
    if (before) hang_up.now();
    Peer peer(socket_, [&](int fd) {
      if (!before) hang_up.now();
      pollfd p{fd, POLLIN, 0};
      char byte = 0;
      const bool ended = ::poll(&p, 1, 30'000) == 1 && ::recv(fd, &byte, 1, 0) == 0;
      send_text(fd, ended ? "{\"ended\":true}\n" : "{\"ended\":false}\n");
    });
    auto reply = daemon::ask_and_wait(status_, home(), &hang_up);
    ASSERT_TRUE(reply && *reply) << before;
    EXPECT_EQ(**reply, (json::Value{{"ended", true}})) << before;
  }
}

TEST_F(AgentClient, AReplyLongerThanOneReadArrivesWhole) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out of this build";
  SyncPoints points;
  const std::string big(100 * 1024, 'x');
  for (bool wait : {false, true}) {
    Peer peer(socket_, [&](int fd) {
      // In pieces, each sent once the client has read since the last, so
      // that it reads many times.
      std::string line = "{\"text\":\"" + big + "\"}\n";
      for (size_t at = 0; at < line.size(); at += 30000) {
        const uint64_t reads = points.reached("control_client.read");
        send_text(fd, line.substr(at, 30000));
        EXPECT_TRUE(points.wait_until_reached("control_client.read", reads + 1));
      }
    });
    std::optional<json::Value> reply;
    if (wait) {
      auto waited = daemon::ask_and_wait(status_, home());
      ASSERT_TRUE(waited);
      reply = *waited;
    } else {
      reply = daemon::ask(status_, home());
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["text"], big);
  }
}

TEST_F(AgentClient, ASilentAgentCostsAskFiveSeconds) {
  // Silent until the client gives up and closes.
  Peer peer(socket_, [](int fd) {
    char c = 0;
    while (::read(fd, &c, 1) > 0) {
    }
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(daemon::ask(status_, home()));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 6500ms);
}

TEST_F(AgentClient, APeerThatHangsUpIsLostOnlyForTheWaitingCall) {
  struct Case {
    std::string sent;  // before hanging up
  };
  for (const Case& c : {Case{""}, Case{"{\"ok\":"}, Case{"\xff\n"}}) {
    {
      Peer peer(socket_, [&](int fd) { send_text(fd, c.sent); });
      EXPECT_FALSE(daemon::ask(status_, home()));
    }
    {
      Peer peer(socket_, [&](int fd) { send_text(fd, c.sent); });
      auto outcome = daemon::ask_and_wait(status_, home());
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message(), daemon::kLostAgent);
      EXPECT_FALSE(outcome.error().causes().empty());
    }
  }
  // A peer that takes the connection and closes before even reading: the
  // write may fail; that is no end of this process (no SIGPIPE).
  Peer rude(socket_, [](int) {}, false);
  auto outcome = daemon::ask_and_wait(json::Value{{"cmd", "status"}, {"pad", std::string(1 << 22, 'p')}}, home());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), daemon::kLostAgent);
}

TEST(AgentQuit, AnswersOkAndSignalsItself) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  EXPECT_EQ(json::serialize_value(daemon::quit())->dump(), R"({"ok":true})");
  timespec none{};
  EXPECT_EQ(sigtimedwait(&term, nullptr, &none), SIGTERM);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace
}  // namespace ferrolune
