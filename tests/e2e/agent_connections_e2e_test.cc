// The agent's control socket under peers that aren't the app, with the real
// binary as a throwaway user: a thousand idle connections held by another
// process of the same user, with the agent started at a soft limit of 1024
// descriptors, don't keep `status` from its real answer, and the agent's
// threads and descriptors come back once they go; another user's
// connection, root's among them, gets nothing even where file modes would
// let it in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "agent/run/connection.h"
#include "platform/unix_socket.h"
#include "tests/e2e/running_agent.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

constexpr rlim_t kUnitSoftLimit = 1024;
constexpr int kIdlePeers = 1000;

// The soft and hard descriptor limits of process `pid`, as /proc shows them.
std::string descriptor_limits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Max open files")) {
      std::istringstream words(line.substr(std::strlen("Max open files")));
      std::string soft, hard;
      words >> soft >> hard;
      return soft + " " + hard;
    }
  }
  return "";
}

// A process of `user` that connects `count` times to `socket` and holds the
// connections, sending nothing, until its pipe is closed.
class IdlePeers {
 public:
  IdlePeers(const ThrowawayUser& user, const fs::path& socket, int count) {
    sockaddr_un address = *platform::unix_address(socket);
    int ready[2], hold[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      const rlimit unit{kUnitSoftLimit, kUnitSoftLimit};
      if (::setrlimit(RLIMIT_NOFILE, &unit) != 0) ::_exit(2);
      if (::setgid(user.gid()) != 0 || ::setuid(user.uid()) != 0) ::_exit(2);
      char connected = 0;
      for (int i = 0; i < count; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          ::_exit(3);
        }
      }
      connected = 1;
      (void)!::write(ready[1], &connected, 1);
      (void)!::read(hold[0], &connected, 1);  // until the test lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char connected = 0;
    connected_ = ::read(ready[0], &connected, 1) == 1;
    ::close(ready[0]);
    hold_ = hold[1];
  }
  ~IdlePeers() { leave(); }
  bool connected() const { return connected_; }
  // Ends the process, and so every connection it held.
  void leave() {
    if (hold_ < 0) return;
    ::close(hold_);
    hold_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool connected_ = false;
};

class Connections : public RunningAgent {
 protected:
  void SetUp() override {
    RunningAgent::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    give_home_to(*user_);
  }
  bool idle_with(const json::Value& status) const {
    return status.value("state", "") == "idle" && !status.value("last_success", json::Value()).is_null();
  }
};

TEST_F(Connections, IdlePeersOfTheSameUserDontLockOutStatus) {
  // As a user unit starts it: a soft limit of 1024 under a higher hard one.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max <= kUnitSoftLimit) GTEST_SKIP() << "needs a hard descriptor limit above 1024";
  rlimit unit = before;
  unit.rlim_cur = kUnitSoftLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &unit), 0);
  Terminal agent(*user_, {"daemon"});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const std::string hard = std::to_string(before.rlim_max);
  EXPECT_EQ(descriptor_limits(agent.pid()), hard + " " + hard);

  const fs::path proc = "/proc/" + std::to_string(agent.pid());
  const size_t threads = entries_in(proc / "task");
  const size_t descriptors = entries_in(proc / "fd");
  {
    IdlePeers peers(*user_, socket(), kIdlePeers);
    ASSERT_TRUE(peers.connected());
    auto status = ask_agent({{"cmd", "status"}});
    ASSERT_TRUE(status) << log();
    EXPECT_TRUE(idle_with(*status)) << *status;
    RunResult shown = run_with_input(*user_, {"status", "--json"}, "");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("\"state\":\"idle\""), std::string::npos) << shown.out;
    // Peers that aren't this program are held to a bound, each connection
    // on one descriptor, and none waits on a thread.
    EXPECT_TRUE(eventually([&] {
      return entries_in(proc / "fd") <= descriptors + daemon::kMostOtherPeers;
    })) << entries_in(proc / "fd") << " descriptors, " << descriptors << " before";
    EXPECT_TRUE(eventually([&] { return entries_in(proc / "task") <= threads; }))
        << entries_in(proc / "task") << " threads, " << threads << " before";
    peers.leave();
  }
  EXPECT_TRUE(eventually([&] { return entries_in(proc / "fd") <= descriptors; }))
      << entries_in(proc / "fd") << " descriptors, " << descriptors << " before";
  EXPECT_TRUE(eventually([&] { return entries_in(proc / "task") <= threads; }));
  EXPECT_TRUE(status_until([&](const json::Value& s) { return idle_with(s); })) << log();
  stop(agent);
}

// Whether the agent closes a connection made as `uid` without a byte of
// reply to a status request.
bool answered_nothing(std::optional<platform::Fd> fd) {
  if (!fd) return false;
  const std::string request = "{\"cmd\":\"status\"}\n{\"cmd\":\"quit\"}\n";
  if (::send(fd->get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return true;
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::recv(fd->get(), &byte, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n <= 0;
}

TEST_F(Connections, AnotherUsersConnectionGetsNothing) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  // The folders opened to 0711 and the socket to 0666, as a careless
  // install might leave them: only the agent's own check keeps others out.
  for (fs::path p = state(); p != home().parent_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  fs::permissions(socket(), fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::group_read | fs::perms::group_write |
                                fs::perms::others_read | fs::perms::others_write);
  ThrowawayUser other;
  auto theirs = connect_as(other.uid(), other.gid(), socket());
  ASSERT_TRUE(theirs) << "the other user can't reach the socket";
  EXPECT_TRUE(answered_nothing(std::move(theirs)));
  EXPECT_TRUE(answered_nothing(platform::connect_unix(socket())));  // root
  // Neither `quit` reached it.
  auto status = ask_agent({{"cmd", "status"}});
  ASSERT_TRUE(status) << log();
  EXPECT_TRUE(status->contains("state")) << *status;
  stop(agent);
}

}  // namespace
}  // namespace ferrolune::testing
