/*
 * Forks children that run as a throwaway user and gathers what they write, over three pipes when
 * the input is known up front, or over the master side of a pseudo-terminal for a dialogue. The
 * pipe way is one call from fork to exit status, while a Terminal holds its child from the
 * constructor until finish() or the destructor. What a terminal shows is appended to one buffer,
 * and a position in it marks how far the waits have got, so a test can alternate waiting and
 * typing. Both ways reap the child through the same function.
 */
#include "tests/e2e/front_end.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace ferrolune::testing {
namespace {

namespace fs = std::filesystem;

// The command line that runs this build's binary with `args`.
std::vector<std::string> program_line(const ThrowawayUser& user, const std::vector<std::string>& args) {
  std::vector<std::string> argv{binary_for(user).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

int status_of(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  // An exit code of 1 stays 1, while an end by SIGINT (2) gives 130 and by SIGKILL (9) gives 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

fs::path binary_for(const ThrowawayUser& user) {
  return user.reachable(ferrolune_binary());
}

RunResult run_with_input(const ThrowawayUser& user, const std::vector<std::string>& args,
                         const std::string& input) {
  return run_argv_with_input(user, program_line(user, args), input);
}

RunResult run_argv_with_input(const ThrowawayUser& user, const std::vector<std::string>& argv,
                              const std::string& input) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from carrying its own copy of the input's write end past an
  // exec, which would keep its input from ever ending. The copies dup2 makes don't inherit the
  // flag, so 0, 1 and 2 stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const ExecLine line(argv, user.base_env());
  pid_t pid = fork();
  if (pid == 0) {
    // A program with no terminal at all: not even the one the tests run at.
    setsid();
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    line.run_as(user);
  }
  // While this process held a write end of the output pipes, reading them would never come to an
  // end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Small inputs: they fit the pipe, so writing first cannot stall.
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  RunResult r;
  // Read before waiting: a child with more to say than a pipe holds blocks until someone reads,
  // and waiting for it first would hang both.
  drain(out[0], err[0], r.out, r.err);
  r.status = status_of(pid);
  return r;
}

int listen_for_anyone(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // The bind creates the socket's file under the umask, so the mode is opened up only after it;
  // connecting takes write permission on that file.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 || ::chmod(path.c_str(), 0777) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::string> after_clearing(const std::string& screen) {
  static const std::regex kClearing("\r +\r");
  std::optional<std::string> after;
  for (std::sregex_iterator it(screen.begin(), screen.end(), kClearing), end; it != end; ++it) {
    // The last match wins: "10%\r   \r50%\r   \rDone" gives "Done".
    after = it->suffix().str();
  }
  return after;
}

std::optional<fs::path> find_below(const fs::path& folder, const std::string& name) {
  if (!fs::exists(folder)) return std::nullopt;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename() == name) return entry.path();
  }
  return std::nullopt;
}

void give_home_to(const ThrowawayUser& user) {
  // The user's agent may be running, making and removing its own files as
  // the walk goes; a folder gone under the walk ends it, so it starts again
  // (giving a file again changes nothing) until one walk gets through.
  for (int walk = 0; walk < 20; ++walk) {
    // With an error code, a folder that vanishes stops the loop instead of throwing. The walk
    // doesn't visit the home folder itself, so that is handed over separately at the end.
    std::error_code error;
    fs::recursive_directory_iterator it(user.home(), error), end;
    for (; !error && it != end; it.increment(error)) {
      (void)!lchown(it->path().c_str(), user.uid(), user.gid());
    }
    if (!error) break;
  }
  (void)!lchown(user.home().c_str(), user.uid(), user.gid());
}

Terminal::Terminal(const ThrowawayUser& user, const std::vector<std::string>& args)
    : Terminal(user, program_line(user, args), user.base_env()) {}

Terminal::Terminal(const ThrowawayUser& user, const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env) {
  const ExecLine line(argv, env);
  pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) line.run_as(user);
}

Terminal::Terminal(const ThrowawayUser& user, const std::function<int()>& body) {
  // What this process still buffers would otherwise be written twice.
  std::fflush(nullptr);
  pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ != 0) return;
  if (!become(user)) _exit(126);
  // Changing identity made the process undumpable, which hides its /proc
  // entries from the user's other processes: the agent reads its peers'
  // executables there.
  (void)prctl(PR_SET_DUMPABLE, 1);
  (void)clearenv();
  for (const auto& [k, v] : user.base_env()) (void)setenv(k.c_str(), v.c_str(), 1);
  // The child must not return into the test program, and _exit also skips the exit handlers it
  // inherited.
  _exit(body());
}

Terminal::~Terminal() {
  // After finish() the pid is -1, so a child already reaped isn't signalled.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    status_of(pid_);
  }
  if (master_ >= 0) close(master_);
}

bool Terminal::wait_for(const std::string& text, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The search covers all text kept since the last match, so a text split over two reads is
    // still found. With "Word 7: " on the screen, waiting for "Word " moves seen_ to 5; waiting
    // for ": " then finds it at 6, leaves "7" in gap_ and moves seen_ to 8.
    if (size_t at = screen_.find(text, seen_); at != std::string::npos) {
      gap_ = screen_.substr(seen_, at - seen_);
      seen_ = at + text.size();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return screen_.find(text, seen_) != std::string::npos;
    screen_.append(buf, static_cast<size_t>(n));
  }
}

void Terminal::type(const std::string& text) { (void)!write(master_, text.data(), text.size()); }

bool Terminal::echoing() const {
  termios t{};
  tcgetattr(master_, &t);
  return (t.c_lflag & ECHO) != 0;
}

bool Terminal::blocks(int signal, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The kernel shows the mask in hex with signal n at bit n - 1: SIGINT (2) is 0x2.
  const uint64_t bit = uint64_t{1} << (signal - 1);
  const std::string status = "/proc/" + std::to_string(pid_) + "/status";
  do {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("SigBlk:") && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

int Terminal::finish() {
  // Reading comes first, since a program blocked on a full terminal would never exit. Call this
  // once: with pid_ at -1, waitpid would take any child.
  screen_ += read_all(master_);  // ends with EIO once the program is gone
  int status = status_of(pid_);
  pid_ = -1;
  return status;
}

}  // namespace ferrolune::testing
