/*
 * Runs restores away from the thread that asked for them. A full restore gets a detached thread
 * that reports twice: into the shared restore status, under its lock, and through a promise to
 * whoever waits. A restore of the other kind gives its outcome through its future alone and leaves
 * that status untouched.
 */
#include "agent/commands/restore_thread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "agent/state/restore_status.h"
#include "base/thread_safety.h"
#include "platform/memory.h"

namespace ferrolune::daemon {
namespace {

constexpr std::chrono::milliseconds kProgressEvery{200};

void copy_progress(AgentState& state, const restore::RestoreProgress& progress) {
  state.restore.update([&](records::RestoreStatus& s) {
    s.bytes_done = progress.bytes_done.load();
    s.bytes_total = progress.bytes_total.load();
  });
}

void follow_progress(std::stop_token stop, AgentState& state,
                     const restore::RestoreProgress& progress) {
  (void)pthread_setname_np(pthread_self(), "restore-status");
  // Guards no data: the condition variable needs a lock to wait with, and only the stop token or
  // the timeout ends the wait.
  Mutex mutex;
  std::condition_variable_any woken;
  MutexLock lock(mutex);
  // Copies before the first wait, so even a restore shorter than 200 ms has its counts copied; a
  // stop request cuts the wait short, so joining doesn't cost a whole interval.
  do {
    copy_progress(state, progress);
  } while (!woken.wait_for(lock, stop, kProgressEvery, [&stop] { return stop.stop_requested(); }));
}

records::RestoreStatus run_restore(AgentState& state, const RestoreJob& job) {
  restore::RestoreProgress progress;
  Result<restore::Outcome> result = [&] {
    // Its destructor also runs when the restore throws, so the follower never reads the counters
    // after they are gone.
    std::jthread follower(follow_progress, std::ref(state), std::cref(progress));
    return restore::restore(*state.repo, job.snapshot, job.path, job.dest, *job.control, progress);
  }();  // the follower is stopped and joined here
  // The copy is taken under the same lock as the write, so the waiter gets this restore's end even
  // if another starts right after.
  return state.restore.update([&](records::RestoreStatus& s) {
    restore_over(s, result, progress);
    return s;
  });
}

void broke(AgentState& state, std::string_view what) {
  state.logs->say("panic", fmt::format("restore failed: {}", what));
  state.restore.update([](records::RestoreStatus& s) { restore_broke(s); });
}

void restore_thread(std::shared_ptr<AgentState> state, RestoreJob job,
                    std::promise<records::RestoreStatus> done) {
  (void)pthread_setname_np(pthread_self(), "restore");
  // On each way out the status is ended before the promise is filled, so a woken waiter never
  // finds this restore still active.
  try {
    done.set_value(run_restore(*state, job));
  } catch (const std::exception& e) {
    broke(*state, e.what());
    done.set_exception(std::current_exception());
  } catch (...) {
    broke(*state, "unknown");
    done.set_exception(std::current_exception());
  }
  platform::give_memory_back();
}

}  // namespace

std::optional<std::future<records::RestoreStatus>> start_restore_thread(
    std::shared_ptr<AgentState> state, RestoreJob job) {
  std::promise<records::RestoreStatus> done;
  std::future<records::RestoreStatus> result = done.get_future();
  try {
    // The thread holds its own share of the state, since nothing joins it.
    std::thread(restore_thread, state, std::move(job), std::move(done)).detach();
  } catch (const std::system_error& e) {
    broke(*state, e.what());
    return std::nullopt;
  }
  return result;
}

std::future<Result<restore::Outcome>> start_file_restore(
    std::shared_ptr<AgentState> state, RestoreJob job,
    std::shared_ptr<restore::RestoreProgress> progress) {
  // With launch::async the work can't be deferred until get(), which would leave a caller polling
  // wait_for without a ready future; what the restore throws comes out of get().
  return std::async(std::launch::async, [state = std::move(state), job = std::move(job),
                                         progress = std::move(progress)] {
    (void)pthread_setname_np(pthread_self(), "restore-file");
    auto outcome =
        restore::restore(*state->repo, job.snapshot, job.path, job.dest, *job.control, *progress);
    platform::give_memory_back();
    return outcome;
  });
}

}  // namespace ferrolune::daemon
