/*
 * Records failed upkeep in up to three places: the log, the activity record and, for a check, the
 * status group with its notes. `job_failed` reports; `note_check_failure` first delays the next
 * check, then updates the status under its lock and writes the record after.
 */
#include "agent/state/upkeep_failure.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "agent/shared/agent_notes.h"
#include "agent/shared/failure_words.h"
#include "agent/state/said.h"
#include "base/error_kinds.h"

namespace ferrolune::daemon {

void record_activity(AgentState& state, const activity::Entry& entry) {
  // Activity that can't be written is lost; the log still has the line.
  (void)activity::add(state.state_folder(), state.repo->keys(), entry);
}

void job_failed(AgentState& state, std::string_view job, const Error& failure) {
  state.logs->say(job, failure.full());
  record_activity(state, activity::upkeep(fmt::format("{}: {}", job, said_text(state, failure)),
                                          state.clock));
}

void note_check_failure(AgentState& state, const Error& failure, uint64_t now) {
  const std::filesystem::path& folder = state.state_folder();
  write_time_note(folder, note::kVerifyAfter, now + kCheckRetryAfter);
  const bool shut_out = store::is_shut_out(failure);
  const std::string text = said_text(state, failure);
  const std::optional<std::string_view> waits_for = awaited(failure, opened_settings(state));
  std::optional<records::LastCheck> record = state.status.update([&](StatusGroup& s) {
    if (shut_out) {
      s.last_error = text;
      s.storage_failed = true;
      s.waits_for = waits_for;
    }
    // Leaves a finished check's problem in place: the empty result skips the note write below,
    // while a shut-out set just above still stands.
    if (s.check_problem) return std::optional<records::LastCheck>();
    s.last_check = records::LastCheck::unfinished(now, text, s.last_check);
    return s.last_check;
  });
  if (record) write_last_check(folder, *record);
}

}  // namespace ferrolune::daemon
