// Child processes for tests that must see what survives a crash: a function
// runs in a forked child, the test kills it with SIGKILL when it chooses (at
// a point the child reports, or after a delay), reaps it and learns how it
// ended. The child's work never returns into the test runner: it always ends
// with _exit, so no test framework code runs twice.
//
// The child talks to the test through a pipe of fixed-size reports (a batch
// number, a "stopped here" byte); reading one waits at most a bounded time,
// so a child that hangs makes the test fail instead of wait for ever.
//
// Not thread-safe: one test thread drives a child. A child still running
// when its object goes is killed and reaped, so a failed assertion leaves no
// process behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

namespace ferrolune::testing {

// How a child process ended, from its wait status.
struct Ending {
  int status = 0;

  bool exited() const;
  int exit_code() const;  // only when exited()
  bool killed() const;    // by SIGKILL
  std::string text() const;
};
std::ostream& operator<<(std::ostream& out, const Ending& e);

// Runs `work` in a forked child whose exit code is what it returns (127
// when it throws), and waits for it. Throws std::system_error when no child
// can be started.
Ending run_in_child(const std::function<int()>& work);

// In the child: sends one report to the test; a report that cannot be sent
// ends the child with 125, which the test sees in its Ending.
void send_report(int report_fd, const void* data, size_t size);
template <class T>
  requires std::is_trivially_copyable_v<T>
void send_report(int report_fd, const T& value) {
  send_report(report_fd, &value, sizeof value);
}

class CrashChild {
 public:
  static constexpr std::chrono::seconds kReportWait{120};

  // Forks a child that runs work(report_fd) and exits 0 if it returns, 127
  // if it throws. Throws std::system_error when no child can be started.
  explicit CrashChild(const std::function<void(int report_fd)>& work);
  ~CrashChild();
  CrashChild(const CrashChild&) = delete;
  CrashChild& operator=(const CrashChild&) = delete;

  // The next report, or none once the child has closed its end (it ended,
  // or was killed and its earlier reports are all read) or sent nothing for
  // `wait`.
  template <class T>
    requires std::is_trivially_copyable_v<T>
  std::optional<T> report(std::chrono::milliseconds wait = kReportWait) {
    T value;
    if (!read_report(&value, sizeof value, wait)) return std::nullopt;
    return value;
  }

  // Sleeps for `delay` (none by default), kills the child with SIGKILL and
  // reaps it. A child that had already ended shows it in the Ending. Reports
  // sent before the kill can still be read afterwards.
  Ending kill_after(std::chrono::nanoseconds delay = {});

 private:
  bool read_report(void* out, size_t size, std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int reports_ = -1;  // the reading end
  std::optional<Ending> ending_;
};

}  // namespace ferrolune::testing
