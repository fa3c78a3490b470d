// The agent's stop: it has no orderly shutdown of its threads, it ends the
// process. SIGTERM and SIGINT are blocked in every thread (the start-up
// blocks them before the first thread starts) and taken by one signal
// thread with sigwait.
//
// The first signal is logged ("stop", "told to stop"); while the agent is
// still starting (the stop slot empty) the process ends at once. Once it is
// up, the backup and restore run controls are stopped, any local-snapshot
// view is let go, and a running restore gets up to 15 s (checked every
// 20 ms) before the process ends. A second signal ends it at once, whatever
// the first is waiting for. Every stop through a signal exits, through
// _exit after the log line is written, with the status a shell gives a
// program that signal ended: 128 and its number, 130 for Ctrl-C (SIGINT),
// 143 for SIGTERM (which the systemd unit counts as a clean stop). Unless
// the stop was asked for to run a new version in this same process (no
// service manager would start it again): then the program at the path given
// replaces this one, once the work is stopped as for any stop, and only when
// that fails does the process end with that status.
//
// Thread-safety: the slot may be filled while the signal thread reads it.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/locked.h"
#include "core/state/logs.h"
#include "platform/clock.h"
#include "platform/sleeper.h"

namespace ferrolune::daemon {

// The exit status of a stop by `signal`.
int stopped_status(int signal);

// What a stop reaches of the running agent.
class StopTarget {
 public:
  virtual ~StopTarget() = default;
  // Stops the backup and restore run controls, so that running jobs fail
  // at their next checkpoint, and lets go of the pass's local-snapshot view.
  virtual void stop_jobs() = 0;
  // Whether a restore, of everything or of single files, still runs.
  virtual bool restores_running() = 0;
};

// Empty during the start-up; filled once when the agent is up.
class StopSlot {
 public:
  void fill(std::shared_ptr<StopTarget> target) { target_.set(std::move(target)); }
  std::shared_ptr<StopTarget> target() const { return target_.copy(); }
  // Run by the signal thread right after it logs a stop, before it stops
  // anything: a clean stop is noted (a version on trial counts it).
  void on_stop(std::function<void()> noted) { on_stop_.set(std::move(noted)); }
  void stopping() const {
    if (auto noted = on_stop_.copy()) noted();
  }
  // The stop to come runs `program daemon` in this process instead of ending it.
  void replace_with(std::filesystem::path program) { replacement_.set(std::move(program)); }
  std::optional<std::filesystem::path> replacement() const { return replacement_.copy(); }

 private:
  Locked<std::shared_ptr<StopTarget>> target_;
  Locked<std::function<void()>> on_stop_;
  Locked<std::optional<std::filesystem::path>> replacement_;
};

struct StopWait {
  std::chrono::nanoseconds limit = std::chrono::seconds(15);
  std::chrono::nanoseconds step = std::chrono::milliseconds(20);
};

// Stops the running work and returns once no restore runs, or when the
// wait's limit has passed on the monotonic clock.
void stop_running_work(StopTarget& target, const platform::Clock& clock,
                       const platform::Sleeper& sleeper, StopWait wait = {});

// Starts the signal thread; the error kSpawnFailed (threads.h) when it
// can't be started.
Result<void> start_signal_thread(sigset_t signals, std::shared_ptr<logs::Logs> logs,
                                 std::shared_ptr<StopSlot> slot, StopWait wait = {});

}  // namespace ferrolune::daemon
