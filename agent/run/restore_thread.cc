#include "agent/run/restore_thread.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <stop_token>
#include <utility>

#include <fmt/format.h>

#include "agent/run/threads.h"
#include "agent/state/agent_state.h"
#include "agent/state/restore_status.h"
#include "agent/state/said.h"
#include "base/thread_safety.h"
#include "platform/memory.h"

namespace ferrolune::daemon {
namespace {

constexpr std::chrono::milliseconds kProgressEvery{200};

void copy_progress(AgentState& state, const restore::RestoreProgress& progress) {
  state.restore.update([&](records::RestoreStatus& s) { copy_counts(s, progress); });
}

void follow_progress(std::stop_token stop, AgentState& state,
                     const restore::RestoreProgress& progress) {
  Mutex mutex;
  std::condition_variable_any woken;
  MutexLock lock(mutex);
  do {
    copy_progress(state, progress);
  } while (!woken.wait_for(lock, stop, kProgressEvery, [&stop] { return stop.stop_requested(); }));
}

// A restore that cannot have its thread breaks, as one whose thread threw.
[[noreturn]] void no_thread() { throw std::runtime_error(std::string(kSpawnFailed)); }

records::RestoreStatus run_restore(AgentState& state, const RestoreJob& job) {
  restore::RestoreProgress progress;
  Result<restore::Outcome> result = [&] {
    Result<std::jthread> follower = launch(
        "restore-status",
        [&](std::stop_token stop) { follow_progress(std::move(stop), state, progress); },
        state.logs);
    if (!follower) no_thread();
    return restore::restore(*state.repo, job.snapshot, job.path, job.dest, *job.control, progress);
  }();  // the follower is stopped and joined here
  if (!result) result = fail(said_by_agent(state, result.error()));
  return state.restore.update([&](records::RestoreStatus& s) {
    restore_over(s, result, progress);
    return s;
  });
}

void broke(AgentState& state, std::string_view what) {
  state.logs->say("panic", fmt::format("restore failed: {}", what));
  state.restore.update([](records::RestoreStatus& s) { restore_broke(s); });
}

void restore_thread(AgentState& state, const RestoreJob& job,
                    std::promise<records::RestoreStatus>& done) {
  try {
    done.set_value(run_restore(state, job));
  } catch (const std::exception& e) {
    broke(state, e.what());
    done.set_exception(std::current_exception());
  } catch (...) {
    broke(state, "unknown");
    done.set_exception(std::current_exception());
  }
  platform::give_memory_back();
}

class LaunchedRestores final : public RestoreThreads {
 public:
  std::optional<std::future<records::RestoreStatus>> start(std::shared_ptr<AgentState> state,
                                                           RestoreJob job) override {
    auto done = std::make_shared<std::promise<records::RestoreStatus>>();
    std::future<records::RestoreStatus> result = done->get_future();
    auto body = [state, job = std::move(job), done] { restore_thread(*state, job, *done); };
    if (!spawn_detached("restore", std::move(body), state->logs)) {
      broke(*state, kSpawnFailed);
      return std::nullopt;
    }
    return result;
  }

  FileRestore start_file(std::shared_ptr<AgentState> state, RestoreJob job,
                         std::shared_ptr<restore::RestoreProgress> progress) override {
    auto done = std::make_shared<std::promise<Result<restore::Outcome>>>();
    std::future<Result<restore::Outcome>> outcome = done->get_future();
    std::shared_ptr<logs::Logs> logs = state->logs;
    auto body = [state = std::move(state), job = std::move(job), progress = std::move(progress),
                 done](std::stop_token) {
      try {
        Result<restore::Outcome> result = restore::restore(*state->repo, job.snapshot, job.path,
                                                           job.dest, *job.control, *progress);
        platform::give_memory_back();
        done->set_value(std::move(result));
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    };
    Result<std::jthread> thread = launch("restore-file", std::move(body), std::move(logs));
    if (!thread) no_thread();
    return FileRestore(std::move(outcome), std::move(*thread));
  }
};

}  // namespace

std::shared_ptr<RestoreThreads> restore_threads() { return std::make_shared<LaunchedRestores>(); }

}  // namespace ferrolune::daemon
