/*
 * Ties the agent's starts and passes to the trial of a new version. A start is noted first and may
 * go back at once or get a watchdog; later each pass reports itself through trial_pass_failed or
 * trial_pass_saved, which do nothing unless a version is on trial. Every way back goes through
 * end_process, which leaves with _exit, so no destructors or exit handlers run.
 */
#include "agent/run/update_start.h"

#include <fmt/format.h>
#include <unistd.h>

#include <thread>

#include "agent/run/threads.h"
#include "agent/shared/agent_notes.h"
#include "agent/state/program_change.h"
#include "agent/state/upkeep_failure.h"
#include "base/error_kinds.h"
#include "core/state/activity.h"
#include "platform/clock.h"
#include "update/build_origin.h"
#include "update/this_program.h"
#include "update/trial.h"

namespace ferrolune::daemon {
namespace {

// The service manager starts the version now in place.
void end_process(int status) { ::_exit(status); }

}  // namespace

// The flag starts false and is shared between the caller and the watchdog thread. The caller has
// to set it once the agent is up, or the watchdog takes the start as failed. It is returned off
// trial too, when no watchdog reads it, so callers need no special case.
std::shared_ptr<std::atomic<bool>> note_this_start(const std::shared_ptr<update::Update>& update,
                                                   const std::shared_ptr<logs::Logs>& logs) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  const uint64_t now = platform::system_clock().unix_seconds();
  const update::StartOutcome outcome = update::note_start(*update, now);
  if (outcome.kind == update::StartOutcome::Kind::GoBack) {
    update::go_back_now(*update, outcome.reason, true, now, *logs, end_process);
  } else if (outcome.kind == update::StartOutcome::Kind::OnTrial) {
    (void)spawn_detached(
        "trial",
        [update, logs, started] {
          update::trial_watchdog(update::kStartWithin, *started, *update, *logs, end_process,
                                 [](std::chrono::seconds s) { std::this_thread::sleep_for(s); });
        },
        logs);
  }
  return started;
}

void note_running_program(const std::filesystem::path& state_folder, const keys::Keys& keys,
                          std::string_view version, logs::Logs& logs) {
  const records::RunningProgram now{.version = std::string(version),
                                    .origin = std::string(update::build_origin()),
                                    .digest = codesign::this_program().digest};
  // Read before the write at the end, which would otherwise replace the very record this start is
  // compared with.
  const std::optional<records::RunningProgram> before = read_running_program(state_folder);
  // Only the agent's passes leave this mark: an agent ran here before.
  std::error_code ec;
  // Existence is what counts, not the time inside. fill_start_state writes this note as well, so
  // this function belongs before it, or a first start could look like a later one. With the error
  // code given, a failed look counts as false instead of throwing.
  const bool ran_before = std::filesystem::exists(state_folder / note::kLastFullWalk, ec);
  if (std::optional<std::string> text = program_change_text(before, ran_before, now)) {
    logs.say("update", *text);
    // Activity that can't be written is lost; the log still has the line.
    (void)activity::add(state_folder, keys, activity::update(*text));
  }
  // An absent record differs from any present one, so the first start writes it; an unchanged
  // program leaves the file alone.
  if (before != now) write_running_program(state_folder, now);
}

void trial_pass_failed(AgentState& state, const Error& error) {
  if (!state.update || !state.update->on_trial() || !store::is_internal(error)) return;
  // A pass that failed because the backup is gone says nothing about the version, so it isn't
  // counted.
  if (!state.repo->still_there()) return;
  // No reason means the trial goes on; a reason means this failure was one too many.
  if (auto reason = update::failed_pass(*state.update)) {
    update::go_back_now(*state.update, *reason, false, state.now(), *state.logs, end_process);
  }
}

void trial_pass_saved(AgentState& state) {
  if (!state.update || !state.update->on_trial()) return;
  // Taken before good_pass, so that it holds the note as it stood until this pass.
  const std::optional<std::string> good_before = state.update->read_note(update::kGoodNote);
  update::good_pass(*state.update);
  const std::string text =
      update::trial_passed_text(state.update->running_version(), good_before);
  state.logs->say("update", text);
  record_activity(state, activity::update(text, state.clock));
}

bool passes_fresh(const AgentState& state) { return state.update && state.update->on_trial(); }

}  // namespace ferrolune::daemon
