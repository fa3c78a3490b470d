// One start per command: the real binary, run as a throwaway user, is
// caught while it waits to write its answer (its standard output is a pipe
// that is already full), and /proc shows the image it was started as.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/front_end.h"
#include "tests/support/throwaway_user.h"

namespace ferrolune {
namespace {

namespace fs = std::filesystem;
using testing::ThrowawayUser;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A pipe whose writing end can take no more bytes.
void fill(int fd) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  fcntl(fd, F_SETFL, 0);
}

TEST(Startup, TheProgramRunsInTheImageItWasStartedAs) {
  if (!ThrowawayUser::possible()) GTEST_SKIP() << "needs root to make a throwaway user";
  ThrowawayUser user;
  const fs::path binary = user.reachable(testing::ferrolune_binary());
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  fill(out[1]);
  std::vector<std::string> env;
  for (const auto& [k, v] : user.base_env()) env.push_back(k + "=" + v);
  // A name of its own in argument zero: an exec of the program's path would
  // replace it.
  std::vector<std::string> args{"started-as", "--version", "x"};
  std::vector<char*> a, e;
  for (auto& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(null, 2);
    if (setgroups(0, nullptr) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0) {
      _exit(126);
    }
    execve(binary.c_str(), a.data(), e.data());
    _exit(127);
  }
  close(out[1]);
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  // Blocked in its write, the program has settled in its final image.
  for (int i = 0; i < 2000 && !file_text(proc / "wchan").ends_with("pipe_write"); ++i) {
    usleep(5000);
  }
  const std::string cmdline = file_text(proc / "cmdline");
  const std::string environ = file_text(proc / "environ");
  const std::string output = testing::read_all(out[0]);
  close(out[0]);
  EXPECT_EQ(testing::status_of(pid), 0);
  EXPECT_TRUE(output.ends_with(testing::version_shown() + "\n")) << output;
  EXPECT_EQ(cmdline, std::string("started-as\0--version\0x\0", 23));
  EXPECT_EQ(environ.find("MallocLargeCache"), std::string::npos);
}

}  // namespace
}  // namespace ferrolune
