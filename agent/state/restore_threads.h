// What the restore handlers (agent/commands/restore.h) run a
// restore on: threads of its own, which only the agent's run room starts
// (agent/run/restore_thread.h, through its one launcher). The start-up puts
// the starter in the shared state; the handlers ask it.
//
// - `start`: the restore thread of `restore`, so that the request can be
//   answered at once. It copies the restore's byte counts into the restore
//   status as it goes, and writes the result into the status however the
//   restore ended, before the future is ready. One that breaks (throws)
//   leaves the status inactive with kStoppedUnexpectedly.
// - `start_file`: the one-path restore of `restore_file`, whose counters its
//   caller lists while it runs (RunningFileRestore) and reads once it ends.
//
// Thread-safety: any connection thread may start restores at once; the
// status is written only under its lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/error.h"
#include "core/control/control.h"
#include "core/records/replies.h"
#include "core/repo/snapshot.h"
#include "core/restore/restore.h"

namespace ferrolune::daemon {

class AgentState;

struct RestoreJob {
  repo::Snapshot snapshot;
  std::optional<std::string> path;  // none: everything
  std::filesystem::path dest;
  std::shared_ptr<control::Control> control;
};

// A one-path restore running now, as `restore_status` shows it to the front
// end waiting on it: the destination and path as its request gave them, and
// the counters the restore writes.
struct RunningFileRestore {
  std::string dest;
  std::string path;
  std::shared_ptr<const restore::RestoreProgress> progress;
};

// A one-path restore on its thread. Dropping it waits for the thread.
class FileRestore {
 public:
  FileRestore(std::future<Result<restore::Outcome>> outcome, std::jthread thread)
      : outcome_(std::move(outcome)), thread_(std::move(thread)) {}

  template <class Rep, class Period>
  std::future_status wait_for(std::chrono::duration<Rep, Period> wait) const {
    return outcome_.wait_for(wait);
  }
  // The restore's outcome; rethrows what broke it.
  Result<restore::Outcome> get() { return outcome_.get(); }

 private:
  std::future<Result<restore::Outcome>> outcome_;
  std::jthread thread_;  // declared last: joined before the outcome goes
};

class RestoreThreads {
 public:
  virtual ~RestoreThreads() = default;
  // The final status, or what the thread broke with. None when no thread
  // could be started: the status is then already ended as broken.
  virtual std::optional<std::future<records::RestoreStatus>> start(
      std::shared_ptr<AgentState> state, RestoreJob job) = 0;
  // Throws std::system_error when no thread can be started.
  virtual FileRestore start_file(std::shared_ptr<AgentState> state, RestoreJob job,
                                 std::shared_ptr<restore::RestoreProgress> progress) = 0;
};

}  // namespace ferrolune::daemon
