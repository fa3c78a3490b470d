#include "agent/commands/restore.h"

#include <chrono>
#include <exception>
#include <future>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent/commands/peer.h"
#include "agent/shared/lookups.h"
#include "agent/shared/restore_stopped.h"
#include "agent/shared/search.h"
#include "agent/state/restore_status.h"
#include "agent/state/restore_threads.h"
#include "base/error_kinds.h"
#include "base/sync_point.h"
#include "core/control/serving.h"
#include "core/json/json_record.h"
#include "core/repo/blobs.h"
#include "core/restore/choose.h"

namespace ferrolune::daemon {
namespace {

using records::Cmd;
using std::chrono::milliseconds;

constexpr milliseconds kWaitingLook{50};
constexpr milliseconds kFileLook{20};

// The agent's handle lives for days while other computers save and its own
// prunes and catch-ups replace the index: the choice reads an index brought
// up to date with storage (another job holding the backup through a rebuild
// leaves it as that job found it), and holds it still while it reads.
Result<restore::Chosen> choose_current(repo::Repo& repo, const std::optional<restore::At>& at) {
  Result<void> caught = repo.catch_up_with(repo::kNeverStop);
  if (!caught && !caught.error().is<control::Busy>()) return fail(std::move(caught).error());
  ReaderLock hold(repo.work_lock());
  return restore::choose(repo, at);
}

// The choice, made on a thread of its own that serves the restore's control,
// while this one watches the asker: one that goes away stops the control,
// which ends the choice even in the middle of a call to storage.
Result<restore::Chosen> choose_while_asked(repo::Repo& repo, const std::optional<restore::At>& at,
                                           int peer, control::Control& control) {
  std::future<Result<restore::Chosen>> chosen = std::async(std::launch::async, [&] {
    const control::Serving serving(&control);
    return choose_current(repo, at);
  });
  while (chosen.wait_for(kWaitingLook) != std::future_status::ready) {
    if (client_gone(peer)) control.stop();
  }
  return chosen.get();
}

// A refusal goes back as its text alone, without causes.
std::unexpected<Error> refused(std::string_view text) {
  return fail(Error::text(std::string(text)));
}

// Counts a single-path restore for as long as it runs.
class Counted {
 public:
  explicit Counted(std::atomic<uint64_t>& count) : count_(count) { ++count_; }
  ~Counted() { --count_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  std::atomic<uint64_t>& count_;
};

// Lists a single-path restore's counters for `restore_status` for as long
// as it runs, so that the front end waiting on it can show how far it got.
class Listed {
 public:
  Listed(AgentState& state, RunningFileRestore running)
      : state_(state), progress_(running.progress.get()) {
    state_.file_restores_running.update(
        [&](std::vector<RunningFileRestore>& list) { list.push_back(std::move(running)); });
  }
  ~Listed() {
    state_.file_restores_running.update([&](std::vector<RunningFileRestore>& list) {
      std::erase_if(list, [&](const RunningFileRestore& r) { return r.progress.get() == progress_; });
    });
  }
  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;

 private:
  AgentState& state_;
  const restore::RestoreProgress* progress_;
};

// Makes `status` the running restore's, its control in the slot first;
// false while another restore runs.
bool claim_restore(AgentState& state, records::RestoreStatus status,
                   std::shared_ptr<control::Control> control) {
  return state.restore.update([&](records::RestoreStatus& s) {
    if (s.active) return false;
    state.restore_control.set(std::move(control));
    s = std::move(status);
    return true;
  });
}

Result<records::RestoreStatus> wait_for_restore(std::future<records::RestoreStatus> done, int peer,
                                               control::Control& control) {
  while (done.wait_for(kWaitingLook) != std::future_status::ready) {
    if (client_gone(peer)) {
      control.stop();
      FL_SYNC_POINT("restore.asker_gone");
    }
  }
  try {
    return done.get();
  } catch (...) {
    return refused(kStoppedUnexpectedly);
  }
}

std::shared_ptr<control::Control> new_control(const ControlMade& made) {
  auto control = std::make_shared<control::Control>();
  if (made) made(control);
  return control;
}

}  // namespace

Result<records::RestoreStatus> start_restore(const std::shared_ptr<AgentState>& state,
                                            const records::RestoreRequest& c, const Asking& asking,
                                            const ControlMade& made) {
  if (!c.dest) return refused(kWhereTo);
  const std::optional<restore::At> at = restore::At::named(c.seq, c.snapshot);
  std::shared_ptr<control::Control> control = new_control(made);
  Result<restore::Chosen> chosen = choose_while_asked(*state->repo, at, asking.peek_fd, *control);
  if (!chosen) return refused(chosen.error().message());
  records::RestoreStatus begun =
      restore_begun(c.path, *c.dest, restored_from(*state->repo, chosen->snapshot, at.has_value()),
                    chosen->note());
  if (!claim_restore(*state, std::move(begun), control)) return refused(kRestoreRunning);
  RestoreJob job{std::move(chosen->snapshot), c.path, *c.dest, control};
  auto done = state->restore_threads->start(state, std::move(job));
  if (!done) return refused(kStoppedUnexpectedly);
  if (!c.wait) return state->restore.copy();
  return wait_for_restore(std::move(*done), asking.peek_fd, *control);
}

Result<records::FileRestoreReply> restore_file(const std::shared_ptr<AgentState>& state,
                                              const records::RestoreRequest& c,
                                              const Asking& asking, const ControlMade& made) {
  if (!c.dest) return refused(kWhereTo);
  if (!c.path) return refused(kWhichFile);
  const std::optional<restore::At> at = restore::At::named(c.seq, c.snapshot);
  std::shared_ptr<control::Control> control = new_control(made);
  restore::Chosen chosen =
      FL_TRY(choose_while_asked(*state->repo, at, asking.peek_fd, *control));
  std::optional<std::string> note = chosen.note();
  std::optional<std::string> from = restored_from(*state->repo, chosen.snapshot, at.has_value());
  state->logs->say("restore", fmt::format("{} from snapshot {}", state->logs->redactor().path(*c.path),
                                          chosen.snapshot.seq));
  Counted running(state->file_restores);
  auto progress = std::make_shared<restore::RestoreProgress>();
  Listed listed(*state, {*c.dest, *c.path, progress});
  Result<restore::Outcome> outcome = [&]() -> Result<restore::Outcome> {
    try {
      FileRestore done = state->restore_threads->start_file(
          state, {std::move(chosen.snapshot), c.path, *c.dest, control}, progress);
      while (done.wait_for(kFileLook) != std::future_status::ready) {
        // The asker gone, or the agent stopping: nobody will take the files.
        if (client_gone(asking.peek_fd) ||
            state->backup_control->state() == control::State::Stopped) {
          control->stop();
        }
      }
      return done.get();
    } catch (...) {
      return fail(Error::text(std::string(kStoppedUnexpectedly)));
    }
  }();
  // The stop as every failure goes back, with what the stopped restore
  // leaves beside it, for an asker that went on listening for it.
  if (!outcome && outcome.error().has<control::Stopped>()) {
    return records::StoppedReply{outcome.error().full(), restore_stopped(*progress)};
  }
  if (!outcome) return fail(std::move(outcome).error());
  return records::FileRestored{std::move(from), std::move(note), outcome_record(*outcome)};
}

namespace {

// Pause, resume or cancel of the running restore, under the status lock
// with the slot's inside it.
Result<records::OkReply> act_on_restore(AgentState& state, Cmd cmd) {
  return state.restore.update([&](records::RestoreStatus& s) -> Result<records::OkReply> {
    if (!s.active) return fail(Error::text(std::string(kNoRestore)));
    std::shared_ptr<control::Control> control = state.restore_control.copy();
    switch (cmd) {
      case Cmd::RestorePause:
        control->pause();  // a stopped restore stays stopped
        s.paused = true;
        break;
      case Cmd::RestoreResume:
        control->resume();
        s.paused = false;
        break;
      default:
        control->stop();
        break;
    }
    return records::OkReply{};
  });
}

}  // namespace

Result<records::OkReply> restore_pause(AgentState& state, const records::NoKeys&) {
  return act_on_restore(state, Cmd::RestorePause);
}

Result<records::OkReply> restore_resume(AgentState& state, const records::NoKeys&) {
  return act_on_restore(state, Cmd::RestoreResume);
}

Result<records::OkReply> restore_cancel(AgentState& state, const records::NoKeys&) {
  return act_on_restore(state, Cmd::RestoreCancel);
}

records::RestoreStatus restore_status(AgentState& state, const records::NoKeys&) {
  records::RestoreStatus status = state.restore.copy();
  for (const RunningFileRestore& running : state.file_restores_running.copy()) {
    status.file_restores.push_back(file_restore_shown(running));
  }
  return status;
}

}  // namespace ferrolune::daemon
