#include "agent/run/stop.h"

#include <pthread.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>

#include "agent/run/threads.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void exit_stopped(const fs::path& socket) {
  (void)::unlink(socket.c_str());
  ::_exit(kStoppedStatus);
}

void wait_for_signal(const sigset_t& signals) {
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
}

[[noreturn]] void exit_on_second_signal(sigset_t signals, const fs::path& socket) {
  wait_for_signal(signals);
  exit_stopped(socket);
}

[[noreturn]] void on_stop_signal(sigset_t signals, logs::Logs& logs, const StopSlot& slot,
                                 const fs::path& socket, StopWait wait) {
  wait_for_signal(signals);
  try {
    std::thread([signals, socket] { exit_on_second_signal(signals, socket); }).detach();
  } catch (const std::system_error&) {
    logs.say("panic", std::string(kSpawnFailed));
    exit_stopped(socket);
  }
  logs.say("stop", "told to stop");
  slot.stopping();
  if (auto target = slot.target()) {
    stop_running_work(*target, platform::system_clock(), platform::system_sleeper(), wait);
  }
  exit_stopped(socket);
}

}  // namespace

void stop_running_work(StopTarget& target, const platform::Clock& clock,
                       const platform::Sleeper& sleeper, StopWait wait) {
  target.stop_jobs();
  const auto deadline = clock.monotonic() + wait.limit;
  while (target.restores_running() && clock.monotonic() < deadline) sleeper.sleep(wait.step);
}

Result<void> start_signal_thread(sigset_t signals, std::shared_ptr<logs::Logs> logs,
                                 std::shared_ptr<StopSlot> slot, fs::path socket, StopWait wait) {
  try {
    std::thread([signals, logs = std::move(logs), slot = std::move(slot),
                 socket = std::move(socket), wait] {
      (void)pthread_setname_np(pthread_self(), "signals");
      on_stop_signal(signals, *logs, *slot, socket, wait);
    }).detach();
    return {};
  } catch (const std::system_error&) {
    return fail(Error::text(std::string(kSpawnFailed)));
  }
}

}  // namespace ferrolune::daemon
