/*
 * Runs functions in forked children and reports how they ended. CrashChild joins parent and child
 * by a pipe: the child writes with send_report, the parent reads with a deadline, and kill_after
 * ends and reaps the child once, keeping the result in ending_. run_in_child does without the pipe
 * and simply waits.
 */
#include "tests/support/crash.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace ferrolune::testing {
namespace {

constexpr int kThrew = 127;
constexpr int kReportLost = 125;

// Forks a child that runs `work` and ends with its result; never returns in
// the child.
pid_t start_child(const std::function<int()>& work) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    int code = kThrew;
    // An exception must not leave this block, or the child would unwind into its copy of the test
    // runner.
    try {
      code = work();
    } catch (...) {
    }
    ::_exit(code);
  }
  return pid;
}

Ending reap(pid_t pid) {
  Ending e;
  while (::waitpid(pid, &e.status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  return e;
}

}  // namespace

bool Ending::exited() const { return WIFEXITED(status); }
int Ending::exit_code() const { return WEXITSTATUS(status); }
bool Ending::killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

std::string Ending::text() const {
  if (exited()) return fmt::format("exited with {}", exit_code());
  if (WIFSIGNALED(status)) {
    return fmt::format("ended by signal {} ({})", WTERMSIG(status), ::strsignal(WTERMSIG(status)));
  }
  return fmt::format("wait status {:#x}", status);
}

std::ostream& operator<<(std::ostream& out, const Ending& e) { return out << e.text(); }

Ending run_in_child(const std::function<int()>& work) { return reap(start_child(work)); }

void send_report(int report_fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  // A pipe may take only part of the data, so the rest is sent in further rounds.
  while (size > 0) {
    ssize_t n = ::write(report_fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(kReportLost);
    p += n;
    size -= static_cast<size_t>(n);
  }
}

CrashChild::CrashChild(const std::function<void(int report_fd)>& work) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  try {
    pid_ = start_child([&] {
      ::close(fds[0]);
      work(fds[1]);
      return 0;
    });
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
  // The parent's writing end is closed by now; while it stayed open, reading would never see the
  // end of the pipe.
  reports_ = fds[0];
}

CrashChild::~CrashChild() {
  // A reaped child's pid may belong to another process, so only an unreaped one is killed.
  if (!ending_) {
    ::kill(pid_, SIGKILL);
    try {
      reap(pid_);
    } catch (...) {
    }
  }
  ::close(reports_);
}

bool CrashChild::read_report(void* out, size_t size, std::chrono::milliseconds wait) {
  // One deadline covers the whole report, however many pieces it arrives in.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char* p = static_cast<char*>(out);
  while (size > 0) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of giving up early. The clamp below matters
    // because poll takes a negative timeout as no limit.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{reports_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(reports_, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A report cut off by the kill is no report.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

Ending CrashChild::kill_after(std::chrono::nanoseconds delay) {
  // Later calls return the stored ending without a signal or a wait.
  if (ending_) return *ending_;
  if (delay > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(delay);
  ::kill(pid_, SIGKILL);
  ending_ = reap(pid_);
  return *ending_;
}

}  // namespace ferrolune::testing
