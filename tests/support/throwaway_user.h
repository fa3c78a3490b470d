// Runs the real `ferrolune` binary as a throwaway user with a home folder of
// its own, so that the program's home-folder check passes for real and
// nothing touches the real home.
//
// Tests run as root: the user is made with useradd under a temporary folder
// and removed, with its home, when the object goes. Creation and removal are
// retried, since parallel tests contend for the password files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace ferrolune::testing {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Where the program's standard output goes: the pipe that RunResult::out
// collects, /dev/full (every write fails for want of space), or nowhere (the
// descriptor closed).
enum class Output { Pipe, Full, Closed };

class ThrowawayUser {
 public:
  // Whether this process may make users (it runs as root).
  static bool possible();

  ThrowawayUser();
  ~ThrowawayUser();
  ThrowawayUser(const ThrowawayUser&) = delete;
  ThrowawayUser& operator=(const ThrowawayUser&) = delete;

  const std::string& name() const { return name_; }
  const std::filesystem::path& home() const { return home_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // The environment a login would give: HOME, USER, LOGNAME, PATH.
  std::map<std::string, std::string> base_env() const;

  // Runs `binary` with `args` as this user, in its home folder, with exactly
  // the environment `env` (base_env() when none), standard input closed.
  RunResult run(const std::filesystem::path& binary, const std::vector<std::string>& args,
                const std::optional<std::map<std::string, std::string>>& env = std::nullopt,
                Output output = Output::Pipe) const;

  // `binary` under a name beside the home, which this user can reach even
  // when the build folder is private. Made once per binary.
  std::filesystem::path reachable(const std::filesystem::path& binary) const;

  // Everything run as this user from now on runs in the mount namespace
  // that `fd` (an open descriptor of one, taken over) names: a computer of
  // its own, whose folders may differ from this one's at the same paths.
  void keep_mounts(int fd);
  // That namespace's descriptor, or -1 for this process's own.
  int mounts() const { return mounts_; }

 private:
  TempDir root_;
  std::string name_;
  std::filesystem::path home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int mounts_ = -1;
  mutable std::filesystem::path placed_from_;  // the binary placed beside the home
};

// In a child about to run as `user`: enters the user's mount namespace when
// it has one, takes its identity and its home folder, calling only what is
// safe after a fork; false when any of these can't be had.
bool become(const ThrowawayUser& user);

// A program and its environment, made ready before a fork. A test process
// has threads of its own (servers, gates, s3rver's watchers), and a child
// forked from it must not allocate before it execs: another thread may have
// held the allocator's lock at the fork, and the child would wait for it
// forever.
class ExecLine {
 public:
  ExecLine(std::vector<std::string> argv, const std::map<std::string, std::string>& env);
  ExecLine(const ExecLine&) = delete;
  ExecLine& operator=(const ExecLine&) = delete;

  // In the child: becomes `user` in its home folder and runs the program,
  // calling only what is safe after a fork (126: the user couldn't be had;
  // 127: the program couldn't be run).
  [[noreturn]] void run_as(const ThrowawayUser& user) const;

 private:
  std::vector<std::string> argv_, env_;
  std::vector<char*> a_, e_;  // into the strings above, which stay put
};

// Reads both pipes to the end without letting either fill up, and closes
// them.
void drain(int out_fd, int err_fd, std::string& out, std::string& err);

// Places `binary` at `at` (replacing what is there) with mode 0755: a hard
// link, or a copy where the two folders are on different file systems.
void link_or_copy(const std::filesystem::path& binary, const std::filesystem::path& at);

// The ferrolune binary of this build.
std::filesystem::path ferrolune_binary();

}  // namespace ferrolune::testing
