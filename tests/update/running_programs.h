// Programs a test runs as child processes to look at them while they run:
// each sleeps for a minute, and the test goes on once the child runs the
// program (until its exec, it is still the test program). Every child is
// killed and reaped when the object goes.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/eventually.h"

namespace ferrolune::testing {

class RunningPrograms {
 public:
  RunningPrograms() = default;
  RunningPrograms(const RunningPrograms&) = delete;
  RunningPrograms& operator=(const RunningPrograms&) = delete;
  ~RunningPrograms() {
    for (pid_t pid : children_) end(pid);
  }
  // Starts `program 60`; `program` must take that as its only argument.
  pid_t start(const std::filesystem::path& program) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(program.c_str(), program.c_str(), "60", nullptr);
      _exit(127);
    }
    children_.push_back(pid);
    const std::filesystem::path exe = std::filesystem::path("/proc") / std::to_string(pid) / "exe";
    EXPECT_TRUE(eventually([&] {
      std::error_code ec;
      return std::filesystem::read_symlink(exe, ec).filename() == program.filename();
    })) << "the child never ran " << program;
    return pid;
  }
  // Kills and reaps `pid` now: its id no longer names a process.
  static void end(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> children_;
};

}  // namespace ferrolune::testing
