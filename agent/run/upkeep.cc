/*
 * Does the regular housekeeping of a backup in one turn: reports the stored size, prunes, then
 * checks a sample. Time notes in the state folder decide what is due, and each step that is put
 * off without a note stays due for the next turn. Prune and check each claim a job first and give
 * up quietly when they can't. The order matters, because a prune that finds data gone can bring on
 * a check in the same turn. Results go to the status, the log and the notes.
 */
#include "agent/run/upkeep.h"

#include <fmt/format.h>

#include <string>

#include "agent/shared/agent_notes.h"
#include "agent/shared/upkeep.h"
#include "agent/state/check_heal.h"
#include "agent/state/prune_reason.h"
#include "agent/state/said.h"
#include "agent/state/startup_state.h"
#include "agent/state/upkeep_failure.h"
#include "agent/state/upkeep_schedule.h"
#include "base/error_kinds.h"
#include "core/upkeep/check.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

// Fills in just the seams left empty, so a caller can replace one step and keep the real ones for
// the others.
UpkeepSeams with_defaults(UpkeepSeams seams) {
  if (!seams.free_bytes) seams.free_bytes = [](repo::Repo& repo) { return repo.free_bytes(); };
  if (!seams.prune) {
    seams.prune = [](repo::Repo& repo, const config::Config& config, control::Control& control) {
      return prune(repo, config, control);
    };
  }
  if (!seams.check) {
    seams.check = [](repo::Repo& repo, control::Control& control, double sample) {
      return check::check(repo, control, sample);
    };
  }
  return seams;
}

// A job that was stopped or found the backup busy didn't really fail: its callers return without
// logging it or moving its next time, so it is tried again.
bool is_dropped(const Error& failure) {
  return failure.has<control::Stopped>() || failure.has<control::Busy>();
}

// The stored size, told to storage; tried again next time when either step
// fails.
void report_usage(AgentState& state, uint64_t now) {
  repo::Repo& repo = *state.repo;
  Result<std::vector<store::ObjectInfo>> packs = repo.list_packs();
  if (!packs) return;
  uint64_t stored = 0;
  for (const store::ObjectInfo& pack : *packs) stored += pack.size;
  // The time is noted only once storage took the figure. A failed listing or report leaves the old
  // time, so the report stays due.
  if (repo.store()->report_usage(stored)) write_time_note(state.state_folder(), note::kLastUsage, now);
}

// Whether there is room to prune. Short of it, the pack cache is capped
// once for as long as space stays short.
bool room_to_prune(AgentState& state, const UpkeepSeams& seams) {
  repo::Repo& repo = *state.repo;
  // Exactly kPruneRoom bytes free is enough. swap_low_space gives back the earlier value, which
  // makes each switch act once: the first short turn gets false and caps the cache, the next gets
  // true and skips it, and the first turn with room again gets true and lifts the index's mark.
  if (seams.free_bytes(repo) < kPruneRoom) {
    if (!repo.swap_low_space(true)) {
      repo.index()->set_low_space(true);
      repo.cap_cache();
    }
    return false;
  }
  if (repo.swap_low_space(false)) repo.index()->set_low_space(false);
  return true;
}

std::string removed_text(const retention::PruneReport& r) {
  return fmt::format(
      "removed {} snapshots and {} packs, rewrote {}, freed {} bytes, moved {} bytes in {} packs "
      "to cold storage",
      r.snapshots_removed, r.packs_deleted, r.packs_rewritten, r.stored_bytes_freed,
      r.stored_bytes_to_cold, r.packs_moved_cold);
}

// Whether the prune found data that snapshots need gone from storage.
bool run_prune(AgentState& state, const config::Config& config, const UpkeepSeams& seams,
               uint64_t now) {
  Result<JobClaim> job = JobClaim::claim(state, kTidying);
  if (!job) return false;
  const fs::path& folder = state.state_folder();
  // Read before the prune, since note_next_prune below replaces it with the reason for the next
  // one.
  const PruneWhy why = read_prune_why(folder);
  Result<retention::PruneReport> report = seams.prune(*state.repo, config, *state.backup_control);
  if (report) {
    const bool cold = report->more_for_cold;
    // When more packs wait to go to cold storage, the next prune is noted with the reason Cold,
    // otherwise Weekly; pruned_note is told the same, as it works out the time to note.
    note_next_prune(folder, pruned_note(now, cold), cold ? PruneWhy::Cold : PruneWhy::Weekly);
    state.status.update([](StatusGroup& s) { s.upkeep_error.reset(); });
    record_prune(state, why, *report);
    state.logs->say(kPruneJob, removed_text(*report));
    return false;
  }
  const Error& failure = report.error();
  if (is_dropped(failure)) return false;
  // A real failure is noted as well, with Retry as the reason, so the next attempt follows the
  // time worked out for failures.
  note_next_prune(folder, prune_failed_note(now, store::is_too_much_today(failure)),
                  PruneWhy::Retry);
  const bool stuck = needs_you(failure);
  const std::string text = said_text(state, failure);
  state.status.update([&](StatusGroup& s) {
    s.upkeep_error = text;
    s.upkeep_stuck = stuck;
    s.upkeep_shut_out = store::is_shut_out(failure);
  });
  job_failed(state, kPruneJob, failure);
  // True makes upkeep pass data_gone to check_due; every other way out of this function returns
  // false.
  return retention::is_data_gone(failure);
}

// A check that ran to its end is recorded even when it found problems. One that broke off is noted
// as a failure instead, and a stopped or busy one leaves no trace.
void run_check(AgentState& state, const UpkeepSeams& seams, uint64_t now) {
  Result<JobClaim> job = JobClaim::claim(state, kVerifying);
  if (!job) return;
  Result<check::CheckReport> report = check_then_heal(
      state, [&] { return seams.check(*state.repo, *state.backup_control, kScheduledSample); });
  if (report) {
    if (check::has_problems(*report)) {
      // Vanished packs take precedence: with both kinds of problem in the report, the text is
      // kVanishedProblem.
      const std::string_view problem = report->vanished.empty() ? kCheckProblem : kVanishedProblem;
      job_failed(state, kCheckJob, Error::text(std::string(problem)));
    } else {
      state.logs->say(kCheckJob, fmt::format("{} packs read, {} pieces verified",
                                             report->packs_read, report->blobs_verified));
    }
    record_check(state, *report, now);
    return;
  }
  if (is_dropped(report.error())) return;
  job_failed(state, kCheckJob, report.error());
  note_check_failure(state, report.error(), now);
}

}  // namespace

void upkeep(AgentState& state, const config::Config& config, const UpkeepSeams& given) {
  // No upkeep while backups are held.
  if (state.backup_control->state() == control::State::Paused) return;
  const UpkeepSeams seams = with_defaults(given);
  const fs::path& folder = state.state_folder();
  // One reading of the clock serves the whole turn, so a long prune doesn't shift what the check
  // is judged and recorded by.
  const uint64_t now = state.now();
  if (upkeep_due(now, read_time_note(folder, note::kLastUsage), kUsageEvery)) {
    report_usage(state, now);
  }
  bool data_gone = false;
  // Room is looked at only when a prune is due, so the low-space mark can change only then. Short
  // of room, no prune time is noted and the next turn asks again.
  if (upkeep_due(now, read_time_note(folder, note::kLastPrune), kPruneEvery) &&
      room_to_prune(state, seams)) {
    data_gone = run_prune(state, config, seams, now);
  }
  // Before any check has been recorded this is false, so a missing result doesn't count as a bad
  // one.
  const bool last_not_ok = state.status.read(
      [](const StatusGroup& s) { return s.last_check && !s.last_check->ok; });
  if (check_due(now, read_time_note(folder, note::kLastVerified),
                read_time_note(folder, note::kVerifyAfter), data_gone, last_not_ok)) {
    run_check(state, seams, now);
  }
}

}  // namespace ferrolune::daemon
