// Asking the agent, against small socket peers that stand in for it: no
// agent in its three forms, the 5 s limit of `ask`, a reply far longer than
// one read, a peer that hangs up.
#include "agent/shared/client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/temp_dir.h"

namespace ferrolune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A socket bound at `path`; listening when `listen_too`.
int bound_socket(const fs::path& path, bool listen_too) {
  ::unlink(path.c_str());  // one left by the peer before
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  if (listen_too) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

// One agent stand-in: accepts one connection, reads the request line, and
// then does what the test says with the connected socket.
class Peer {
 public:
  Peer(const fs::path& path, std::function<void(int)> then, bool read_request = true)
      : listener_(bound_socket(path, true)), thread_([this, then, read_request] {
          int fd = ::accept(listener_, nullptr, nullptr);
          if (fd < 0) return;
          char c = 0;
          while (read_request && ::read(fd, &c, 1) == 1) {
            request_.push_back(c);
            if (c == '\n') break;
          }
          then(fd);
          ::close(fd);
        }) {}
  ~Peer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  // The request line as it arrived; read after the call returned.
  const std::string& request() const { return request_; }

 private:
  int listener_;
  std::string request_;
  std::thread thread_;
};

void send_text(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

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

TEST_F(AgentClient, AReplyLongerThanOneReadArrivesWhole) {
  const std::string big(100 * 1024, 'x');
  for (bool wait : {false, true}) {
    Peer peer(socket_, [&](int fd) {
      // In pieces, with pauses, so the client reads many times.
      std::string line = "{\"text\":\"" + big + "\"}\n";
      for (size_t at = 0; at < line.size(); at += 30000) {
        send_text(fd, line.substr(at, 30000));
        std::this_thread::sleep_for(5ms);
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
  EXPECT_EQ(daemon::quit(), (json::Value{{"ok", true}}));
  timespec none{};
  EXPECT_EQ(sigtimedwait(&term, nullptr, &none), SIGTERM);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace
}  // namespace ferrolune
