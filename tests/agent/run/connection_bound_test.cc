// The control connections under peers that aren't the app: another user
// is answered nothing; idle connections of another program hold no thread
// and one descriptor each, and past the bound the oldest of them go; a
// long job on one connection holds up no other and stops when its asker
// goes; a request waiting for its answer holds no thread, keeps the lines
// behind it waiting and leaves its wait when its asker hangs up, and
// another program's are bounded too; and a folder in the socket's place
// is named as such.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/agent/run/connections_fixture.h"
#include "tests/support/as_user.h"
#include "tests/support/files.h"

namespace ferrolune::daemon {
namespace {

using testing::entries_in;

// Another program (this test's own connections count as this program):
// holds `count` connections to `socket`, idle or each with the request
// `line` sent, says "ready", then the indices of those the agent closed
// once at least `closed` are, or after 20 s, and holds the rest until its
// input ends.
constexpr std::string_view kHolder = R"(
import socket, sys, time
path, count, closed, line = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
held = []
for _ in range(count):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    if line:
        s.sendall(line.encode() + b"\n")
    s.setblocking(False)
    held.append(s)
print("ready", flush=True)
def gone(s):
    try:
        return s.recv(1) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True
end = time.monotonic() + 20
while True:
    shut = [i for i, s in enumerate(held) if gone(s)]
    if len(shut) >= closed or time.monotonic() > end:
        break
    time.sleep(0.01)
print(" ".join(map(str, shut)), flush=True)
sys.stdin.read()
)";

class Holder {
 public:
  Holder(const fs::path& socket, size_t count, size_t closed, const std::string& line = "") {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{"python3", "-c", std::string(kHolder), socket.string(),
                                  std::to_string(count), std::to_string(closed), line};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = ::fdopen(out[0], "r");
  }
  ~Holder() { leave(); }
  std::string line() {
    char buffer[65536];
    if (std::fgets(buffer, sizeof buffer, output_) == nullptr) return "";
    std::string got(buffer);
    if (!got.empty() && got.back() == '\n') got.pop_back();
    return got;
  }
  void leave() {
    if (input_ < 0) return;
    ::close(input_);
    input_ = -1;
    ::waitpid(pid_, nullptr, 0);
    std::fclose(output_);
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

TEST_F(Connections, AnotherUserIsAnsweredNothing) {
  // File modes opened as a careless install might leave them: only the
  // check of the peer's user keeps the other user out.
  for (const fs::path& folder : {home_.path(), socket_.parent_path()}) {
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  fs::permissions(socket_, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                              fs::perms::others_exec));
  constexpr uid_t kNobody = 65534;
  auto other = testing::connect_as(kNobody, kNobody, socket_);
  ASSERT_TRUE(other) << "the other user can't reach the socket";
  EXPECT_EQ(exchange_raw(other->get(), "{\"cmd\":\"status\"}\n"), "");
  EXPECT_EQ(ask({{"cmd", "status"}}), (json::Value{{"state", "idle"}}));
}

TEST_F(Connections, IdlePeersHoldNoThreadAndTheOldestOthersGo) {
  ASSERT_TRUE(ask({{"cmd", "status"}}));  // the loop is up, with its own descriptors
  const size_t threads = entries_in("/proc/self/task");
  const size_t descriptors = entries_in("/proc/self/fd");
  constexpr size_t kIdle = 3 * kMostOtherPeers;
  Holder holder(socket_, kIdle, kIdle - kMostOtherPeers);
  ASSERT_EQ(holder.line(), "ready");
  // Past the bound the oldest go, and the newest stay.
  std::string oldest;
  for (size_t i = 0; i < kIdle - kMostOtherPeers; ++i) oldest += (i ? " " : "") + std::to_string(i);
  EXPECT_EQ(holder.line(), oldest);
  EXPECT_EQ(ask({{"cmd", "status"}}), (json::Value{{"state", "idle"}}));
  // No thread waits for an idle peer, and each costs the agent one
  // descriptor (the holder's pipes are two more).
  EXPECT_TRUE(testing::eventually([&] { return entries_in("/proc/self/task") <= threads; }))
      << entries_in("/proc/self/task") << " threads, " << threads << " before";
  EXPECT_TRUE(testing::eventually([&] {
    return entries_in("/proc/self/fd") <= descriptors + 2 + kMostOtherPeers;
  })) << entries_in("/proc/self/fd") << " descriptors, " << descriptors << " before";
  holder.leave();
  EXPECT_TRUE(testing::eventually([&] { return entries_in("/proc/self/fd") <= descriptors; }))
      << entries_in("/proc/self/fd") << " descriptors, " << descriptors << " before";
}

TEST_F(Connections, LongJobHoldsUpNoOtherAndStopsWhenItsAskerGoes) {
  auto asker = platform::connect_unix(socket_);
  ASSERT_TRUE(asker);
  testing::send_text(asker->get(), "{\"cmd\":\"search\"}\n");
  ASSERT_TRUE(testing::eventually([&] { return job_started_.load(); }));
  EXPECT_EQ(ask({{"cmd", "status"}}), (json::Value{{"state", "idle"}}));
  EXPECT_FALSE(job_saw_asker_go_);
  asker.reset();
  EXPECT_TRUE(testing::eventually([&] { return job_saw_asker_go_.load(); }));
}

// The first `count` lines the agent sends on `fd`, waiting for them.
std::string lines_from(int fd, size_t count) {
  std::string got;
  char byte = 0;
  while (count > 0 && ::recv(fd, &byte, 1, 0) == 1) {
    got += byte;
    if (byte == '\n') --count;
  }
  return got;
}

TEST_F(Connections, WaitingForAnAnswerHoldsNoThreadAndLinesBehindItWait) {
  ASSERT_TRUE(ask({{"cmd", "status"}}));
  const size_t threads = entries_in("/proc/self/task");
  constexpr size_t kWaiting = 20;
  std::vector<platform::Fd> askers;
  for (size_t i = 0; i < kWaiting; ++i) {
    auto fd = platform::connect_unix(socket_);
    ASSERT_TRUE(fd);
    testing::send_text(fd->get(), "{\"cmd\":\"prune\"}\n{\"cmd\":\"status\"}\n");
    askers.push_back(std::move(*fd));
  }
  ASSERT_TRUE(testing::eventually([&] { return later_.waiting() == kWaiting; }));
  EXPECT_TRUE(testing::eventually([&] { return entries_in("/proc/self/task") <= threads; }))
      << entries_in("/proc/self/task") << " threads, " << threads << " before";
  // Other connections are answered meanwhile; the line behind a waiting
  // request is not.
  EXPECT_EQ(ask({{"cmd", "status"}}), (json::Value{{"state", "idle"}}));
  char byte = 0;
  EXPECT_EQ(::recv(askers.front().get(), &byte, 1, MSG_DONTWAIT), -1);
  later_.answer_all({{"ok", true}});
  for (const platform::Fd& fd : askers) {
    EXPECT_EQ(lines_from(fd.get(), 2), "{\"ok\":true}\n{\"state\":\"idle\"}\n");
  }

  // An asker that hangs up takes its request out of the wait.
  auto gone = platform::connect_unix(socket_);
  ASSERT_TRUE(gone);
  testing::send_text(gone->get(), "{\"cmd\":\"prune\"}\n");
  ASSERT_TRUE(testing::eventually([&] { return later_.waiting() == 1; }));
  gone.reset();
  EXPECT_TRUE(testing::eventually([&] { return later_.left() == 1; }));
}

// Another program's requests that wait for their answers are held to the
// bound as its idle connections are: past it, those that waited longest
// leave their wait and go.
TEST_F(Connections, OtherProgramsWaitingRequestsAreBounded) {
  constexpr size_t kHeld = 2 * kMostOtherPeers;
  Holder holder(socket_, kHeld, kHeld - kMostOtherPeers, "{\"cmd\":\"prune\"}");
  ASSERT_EQ(holder.line(), "ready");
  std::istringstream closed(holder.line());
  EXPECT_EQ(static_cast<size_t>(std::distance(std::istream_iterator<std::string>(closed),
                                              std::istream_iterator<std::string>())),
            kHeld - kMostOtherPeers);
  EXPECT_TRUE(testing::eventually([&] { return later_.waiting() == kMostOtherPeers; }))
      << later_.waiting();
  holder.leave();
  EXPECT_TRUE(testing::eventually([&] { return later_.waiting() == 0; }));
}

TEST(ControlSocketPlace, FolderThereIsNamed) {
  testing::TempDir home{"fl-place"};
  const fs::path socket = home / "Ferrolune/control.sock";
  fs::create_directories(socket / "kept");
  auto listener = bind_control_socket(socket);
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error().full(),
            "opening control socket: there's a folder at " + socket.string() +
                ", where the control socket goes: move it elsewhere");
  EXPECT_TRUE(fs::is_directory(socket / "kept"));
}

}  // namespace
}  // namespace ferrolune::daemon
