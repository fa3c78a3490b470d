/*
 * Creates a system user with a home in a temporary folder, runs programs under its identity and
 * collects their output and exit status. A run prepares the binary's reachable path, arguments,
 * environment and pipes before it forks; the child then changes identity and execs, while the
 * parent drains both pipes and only then waits. The constructor and destructor add and remove the
 * account through the same retrying shell call. A mount namespace handed over by the caller is
 * kept as a descriptor, and each later child enters it first.
 */
#include "tests/support/throwaway_user.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "tests/support/shell.h"

namespace ferrolune::testing {
namespace {

// useradd and userdel fail while another process holds the password files.
// The words are names and paths this support made, so need no quoting.
bool retry(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& word : argv) line += word + " ";
  line += ">/dev/null 2>&1";
  // The waits grow from 50 ms to 545 ms, about 30 seconds in all besides the commands' own time,
  // before it gives up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (shell(line).status == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + attempt * 5));
  }
  return false;
}

std::string random_name() {
  std::random_device rd;
  std::uniform_int_distribution<uint32_t> d;
  char buf[32];
  std::snprintf(buf, sizeof buf, "flt%08x", d(rd));
  return buf;
}

}  // namespace

void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips an entry whose fd is -1, which marks a finished pipe. POLLHUP counts as ready
      // because a pipe whose writer has gone may report nothing else, and read must still see its
      // end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

ExecLine::ExecLine(std::vector<std::string> argv, const std::map<std::string, std::string>& env)
    : argv_(std::move(argv)) {
  for (const auto& [k, v] : env) env_.push_back(k + "=" + v);
  // Pointers are taken only once the strings are all in place: a push_back that grew env_
  // afterwards could move them. The closing null pointers are what execve needs to find the ends
  // of both lists.
  for (std::string& s : argv_) a_.push_back(s.data());
  a_.push_back(nullptr);
  for (std::string& s : env_) e_.push_back(s.data());
  e_.push_back(nullptr);
}

bool become(const ThrowawayUser& user) {
  // Entered first, while the child may still, and before the home folder
  // is looked up in it.
  if (user.mounts() >= 0 && setns(user.mounts(), CLONE_NEWNS) != 0) return false;
  // The groups go before the user id, since after setuid the process no longer has the right to
  // change them. chdir comes last, so the home is entered with the user's own rights.
  return setgroups(0, nullptr) == 0 && setgid(user.gid()) == 0 && setuid(user.uid()) == 0 &&
         chdir(user.home().c_str()) == 0;
}

void ExecLine::run_as(const ThrowawayUser& user) const {
  // _exit skips the exit handlers and buffered output that the child copied from the test process.
  if (!become(user)) _exit(126);
  execve(a_[0], a_.data(), e_.data());
  _exit(127);
}

// A hard link costs no space: a sanitizer build's binary is some 300 MB, and
// tests that each copied it at once have filled a small disk.
void link_or_copy(const std::filesystem::path& binary, const std::filesystem::path& at) {
  // Neither create_hard_link nor the plain copy_file replaces an existing file, so the old one has
  // to go first.
  std::filesystem::remove(at);
  std::error_code ec;
  std::filesystem::create_hard_link(binary, at, ec);
  if (ec) std::filesystem::copy_file(binary, at);
  // After a hard link both names share one inode, so this mode shows on `binary` as well.
  std::filesystem::permissions(at, std::filesystem::perms(0755));
}

std::filesystem::path ThrowawayUser::reachable(const std::filesystem::path& binary) const {
  std::filesystem::path at = root_.path() / binary.filename();
  // Only the last binary placed is remembered: asking for A, then B, then A again places A twice.
  if (placed_from_ != binary) {
    link_or_copy(binary, at);
    placed_from_ = binary;
  }
  return at;
}

bool ThrowawayUser::possible() { return geteuid() == 0; }

ThrowawayUser::ThrowawayUser() : root_("ferrolune-user") {
  name_ = random_name();
  home_ = root_.path() / name_;
  // The temporary folder is 0700; the user must be able to reach its home.
  std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
  if (!retry({"useradd", "--home-dir", home_.string(), "--create-home", "--no-user-group",
              "--gid", "nogroup", "--shell", "/bin/sh", name_})) {
    throw std::runtime_error("useradd failed for " + name_);
  }
  // getpwnam returns a pointer to storage that a later call may overwrite, so both ids are copied
  // at once.
  passwd* pw = getpwnam(name_.c_str());
  if (!pw) throw std::runtime_error("no password entry for " + name_);
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;
}

ThrowawayUser::~ThrowawayUser() {
  if (mounts_ >= 0) close(mounts_);
  // userdel isn't told to remove the home; root_ is destroyed after this body and takes the home
  // with it.
  retry({"userdel", "--force", name_});
}

void ThrowawayUser::keep_mounts(int fd) {
  if (mounts_ >= 0) close(mounts_);
  mounts_ = fd;
}

std::map<std::string, std::string> ThrowawayUser::base_env() const {
  return {{"HOME", home_.string()},
          {"USER", name_},
          {"LOGNAME", name_},
          {"PATH", "/usr/local/bin:/usr/bin:/bin"},
          // Sanitizer builds: keep their reports readable and leak checks
          // quiet about the short-lived child.
          {"ASAN_OPTIONS", "detect_leaks=0"}};
}

RunResult ThrowawayUser::run(const std::filesystem::path& binary,
                             const std::vector<std::string>& args,
                             const std::optional<std::map<std::string, std::string>>& env,
                             Output output) const {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps a program started meanwhile by another thread from holding a write end
  // open, which would keep drain waiting after this child had ended.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv{reachable(binary).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const ExecLine line(std::move(argv), env ? *env : base_env());
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int full = output == Output::Full ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // dup2 clears close-on-exec on the copy, so descriptors 0 to 2 survive the exec while the
    // originals close.
    dup2(null, 0);
    if (output == Output::Pipe) dup2(out_pipe[1], 1);
    if (output == Output::Full) dup2(full, 1);
    if (output == Output::Closed) close(1);
    dup2(err_pipe[1], 2);
    line.run_as(*this);
  }
  close(null);
  if (full >= 0) close(full);
  // The parent's own write ends must close, or drain would never reach the end of either pipe.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult r;
  drain(out_pipe[0], err_pipe[0], r.out, r.err);
  int st = 0;
  // Waiting before draining could hang: a child that fills a pipe blocks in write and never exits.
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::filesystem::path ferrolune_binary() { return FERROLUNE_BINARY; }

}  // namespace ferrolune::testing
