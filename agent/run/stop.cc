#include "agent/run/stop.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "agent/run/threads.h"

extern char** environ;

namespace ferrolune::daemon {
namespace {

[[noreturn]] void exit_stopped(int signal) { ::_exit(stopped_status(signal)); }

// The signal taken.
int wait_for_signal(const sigset_t& signals) {
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  return signal;
}

// Runs `program daemon` in this process, as a fresh start would find it:
// no signal blocked, the same environment; every descriptor of this one
// closes with the exec, so the new image takes the control socket afresh.
// Returns only when the exec failed.
void run_instead(const std::filesystem::path& program, logs::Logs& logs) {
  sigset_t none;
  sigemptyset(&none);
  (void)pthread_sigmask(SIG_SETMASK, &none, nullptr);
  std::string path = program.string();
  std::string command = "daemon";
  char* argv[] = {path.data(), command.data(), nullptr};
  ::execve(path.c_str(), argv, environ);
  logs.say("update", "couldn't start the new version: " + Error::os(errno, "execve", program).full());
}

[[noreturn]] void exit_on_second_signal(sigset_t signals) {
  exit_stopped(wait_for_signal(signals));
}

// noexcept: a stop that breaks on its way ends the process at once, rather
// than leaving it running with nobody to take the next signal.
[[noreturn]] void on_stop_signal(sigset_t signals, const std::shared_ptr<logs::Logs>& logs,
                                 const StopSlot& slot, StopWait wait) noexcept {
  const int signal = wait_for_signal(signals);
  if (!spawn_detached("signals", [signals] { exit_on_second_signal(signals); }, logs)) {
    logs->say("panic", std::string(kSpawnFailed));
    exit_stopped(signal);
  }
  logs->say("stop", "told to stop");
  slot.stopping();
  if (auto target = slot.target()) {
    stop_running_work(*target, platform::system_clock(), platform::system_sleeper(), wait);
  }
  if (auto program = slot.replacement()) run_instead(*program, *logs);
  exit_stopped(signal);
}

}  // namespace

int stopped_status(int signal) { return 128 + signal; }

void stop_running_work(StopTarget& target, const platform::Clock& clock,
                       const platform::Sleeper& sleeper, StopWait wait) {
  target.stop_jobs();
  const auto deadline = clock.monotonic() + wait.limit;
  while (target.restores_running() && clock.monotonic() < deadline) sleeper.sleep(wait.step);
}

Result<void> start_signal_thread(sigset_t signals, std::shared_ptr<logs::Logs> logs,
                                 std::shared_ptr<StopSlot> slot, StopWait wait) {
  auto body = [signals, logs, slot = std::move(slot), wait] {
    on_stop_signal(signals, logs, *slot, wait);
  };
  if (!spawn_detached("signals", std::move(body), logs)) {
    return fail(Error::text(std::string(kSpawnFailed)));
  }
  return {};
}

}  // namespace ferrolune::daemon
