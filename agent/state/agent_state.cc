/*
 * Fills the agent's shared state at start and carries the operations that touch more than one step
 * of it: waking the worker, changing its status word, and holding the single job slot. Each takes
 * a group's lock briefly and announces only after letting go.
 */
#include "agent/state/agent_state.h"

#include "agent/shared/agent_notes.h"
#include "agent/shared/paused_note.h"
#include "core/backup/surroundings.h"

namespace ferrolune::daemon {

// The returned reference keeps a pass's progress alive after `replace` has put in the next one.
std::shared_ptr<backup::Progress> ProgressSlot::current() const {
  ReaderLock lock(mutex_);
  return progress_;
}

void ProgressSlot::replace(std::shared_ptr<backup::Progress> progress) {
  WriterLock lock(mutex_);
  progress_ = std::move(progress);
}

void ProgressSlot::let_go_of_view() const {
  ReaderLock lock(mutex_);
  progress_->let_go_of_view();
}

AgentState::AgentState(AgentParts parts)
    : repo(std::move(parts.repo)),
      backup_control(std::move(parts.backup_control)),
      logs(std::move(parts.logs)),
      notifier(std::move(parts.notifier)),
      anchor(std::move(parts.anchor)),
      home(std::move(parts.home)),
      version(std::move(parts.version)),
      clock(*parts.clock),
      update(std::move(parts.update)),
      restore_threads(std::move(parts.restore_threads)),
      opened_store(std::move(parts.opened_store)),
      restart(std::move(parts.restart)),
      start_thread(std::move(parts.start_thread)),
      restore_control(std::make_shared<control::Control>(*parts.clock)),
      settings_hold(parts.settings_hold) {}

void AgentState::announce() const { surroundings::announce_status(*notifier); }

std::shared_ptr<AgentState> make_agent_state(AgentParts parts) {
  auto state = std::make_shared<AgentState>(std::move(parts));
  const keys::Keys& keys = state->repo->keys();
  const std::filesystem::path& folder = state->state_folder();
  {
    MutexLock lock(state->pause.mutex);
    state->pause.until = read_paused_until(folder, keys, *state->anchor, state->now());
  }
  state->drives.update([&](DrivesGroup& d) { d.state = drives::Drives::load(folder, keys); });
  state->nested.set(read_nested_repositories(keys, folder));
  if (state->update) {
    if (auto stop = state->update->stored_instruction(state->now())) {
      state->maker_hold.set(MakerHold{std::move(stop->note), stop->until});
    }
  }
  return state;
}

void poke_worker(AgentState& state, bool full) {
  if (auto watcher = state.watcher.copy()) {
    watcher->poke(full);
    return;
  }
  {
    MutexLock lock(state.poke.mutex);
    // A notify that finds nobody waiting is lost; the flag, set under the mutex, remains to be
    // seen.
    state.poke.poked = true;
  }
  state.poke.changed.notify_all();
}

void set_state(AgentState& state, std::string_view word) {
  bool changed = state.status.update([&](StatusGroup& s) {
    // The group keeps only a view, so `word` must be a text that outlives the state, such as
    // kIdle.
    if (s.state == word) return false;
    s.state = word;
    return true;
  });
  if (changed) state.announce();
}

Result<void> claim_job(AgentState& state, std::string_view name) {
  // Test and claim happen under one lock, so of two callers at once only one gets the slot.
  bool claimed = state.job.update([&](std::optional<std::string_view>& job) {
    if (job) return false;
    job = name;
    return true;
  });
  if (!claimed) return fail("{}", kJobRunning);
  state.job_progress.set(std::make_shared<upkeep::JobProgress>());
  state.announce();
  return {};
}

void release_job(AgentState& state) {
  // Counters go before the slot is freed: in the other order, a new claim could slip in between
  // and have its fresh counters wiped.
  state.job_progress.set(nullptr);
  state.job.set(std::nullopt);
  state.announce();
}

Result<JobClaim> JobClaim::claim(AgentState& state, std::string_view name) {
  FL_CHECK(claim_job(state, name));
  // The slot is already held here, so the copied counters are this job's own.
  return JobClaim(state, state.job_progress.copy());
}

}  // namespace ferrolune::daemon
