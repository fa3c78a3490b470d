#include "agent/commands/upkeep_commands.h"

#include <fmt/format.h>

#include <set>
#include <thread>
#include <utility>

#include "agent/commands/peer.h"
#include "agent/commands/serve.h"
#include "agent/shared/accept.h"
#include "agent/shared/agent_notes.h"
#include "agent/shared/footprint.h"
#include "agent/shared/upkeep.h"
#include "agent/state/check_heal.h"
#include "agent/state/startup_state.h"
#include "agent/state/status_reply.h"
#include "agent/state/upkeep_failure.h"
#include "base/error_kinds.h"
#include "base/sync_point.h"
#include "core/json/json_record.h"
#include "core/state/loader.h"
#include "core/upkeep/check.h"
#include "platform/memory.h"

namespace ferrolune::daemon {
namespace {

constexpr double kSample = 0.05;

// Waits while backups are held, for as long as the asker is there.
Result<void> wait_while_paused(AgentState& state, int peer, std::string_view job) {
  for (;;) {
    if (client_gone(peer)) return fail("the {} was cancelled", job);
    switch (state.backup_control->state()) {
      case control::State::Running:
        return {};
      case control::State::Stopped:
        return fail(control::Stopped{});
      case control::State::Paused:
        FL_SYNC_POINT("upkeep.paused");
        std::this_thread::sleep_for(kUpkeepLook);
    }
  }
}

// One claim of the slot: tries while the backup is busy, for a while.
Result<retention::PruneReport> prune_tries(AgentState& state, const config::Config& config,
                                           int peer) {
  JobClaim job = FL_TRY(JobClaim::claim(state, kTidying));
  const auto until = state.clock.monotonic() + kBusyPruneTries;
  for (;;) {
    state.prune_queued = false;
    Result<retention::PruneReport> report =
        prune(*state.repo, config, *state.backup_control, job.progress());
    if (report || !report.error().has<control::Busy>()) return report;
    if (state.clock.monotonic() >= until || client_gone(peer)) return report;
    state.prune_queued = true;
    FL_SYNC_POINT("upkeep.queued");
    std::this_thread::sleep_for(kUpkeepLook);
  }
}

Result<retention::PruneReport> run_prune(AgentState& state, int peer) {
  const config::Config config = FL_TRY(config::load_checked(state.home, &state.repo->keys()));
  for (;;) {
    FL_CHECK(wait_while_paused(state, peer, kPruneJob));
    Result<retention::PruneReport> report = prune_tries(state, config, peer);
    // Stopped by a pause: wait it out and start again.
    if (report || !report.error().has<control::Stopped>()) return report;
  }
}

// A check that never started (its asker gone or the agent stopping while
// backups were held, the slot taken by other upkeep) is only answered: it
// found nothing to record, and kept as a check that did not finish it
// would show as a problem with the backup and put the next check off.
struct CheckRun {
  Result<check::CheckReport> report;
  bool started = false;
};

CheckRun run_check(AgentState& state, int peer, double sample) {
  const check::Cancel gone = [peer] { return client_gone(peer); };
  for (;;) {
    if (Result<void> waited = wait_while_paused(state, peer, kCheckJob); !waited) {
      return {fail(std::move(waited).error())};
    }
    Result<JobClaim> job = JobClaim::claim(state, kVerifying);
    if (!job) return {fail(std::move(job).error())};
    Result<check::CheckReport> report = check_then_heal(state, [&] {
      return check::check_with(*state.repo, gone, *state.backup_control, sample, job->progress());
    });
    // Stopped by a pause: wait it out and check again from the start.
    if (report || !report.error().has<control::Stopped>()) return {std::move(report), true};
  }
}

}  // namespace

Result<retention::PruneReport> prune_command(AgentState& state, const records::NoKeys&,
                                             const Asking& asking) {
  Result<retention::PruneReport> report = run_prune(state, asking.peek_fd);
  platform::give_memory_back();
  if (!report) {
    job_failed(state, kPruneJob, report.error());
    return fail(std::move(report).error());
  }
  return report;
}

records::CheckReply check_command(AgentState& state, const records::CheckRequest& request,
                                  const Asking& asking) {
  const int peer = asking.peek_fd;
  CheckRun run = run_check(state, peer, request.sample.value_or(kSample));
  const Result<check::CheckReport>& report = run.report;
  if (report) {
    record_check(state, *report, state.now());
  } else if (run.started && !client_gone(peer) && !report.error().has<control::Busy>()) {
    job_failed(state, kCheckJob, report.error());
    note_check_failure(state, report.error(), state.now());
  }
  platform::give_memory_back();
  return check_reply(report);
}

Result<records::Footprint> reclaim(AgentState& state, const records::NoKeys&) {
  if (!state.repo->still_there()) return fail("{}", kCantReachForReclaim);
  const uint64_t freed = state.repo->trim_cache({});
  state.logs->say("reclaim", fmt::format("gave back {} bytes", freed));
  records::Footprint reply = footprint(state.home);
  reply.freed_bytes = freed;
  return reply;
}

Result<records::TrustReply> trust_storage(AgentState& state, const records::NoKeys&) {
  const uint64_t count = FL_TRY(trust(*state.repo));
  state.status.update([](StatusGroup& s) {
    s.last_error.reset();
    s.upkeep_error.reset();
    s.check_problem.reset();
  });
  poke_worker(state, false);
  return records::TrustReply{count};
}

// The next round of upkeep finds a prune due.
Result<records::StatusReply> trust_clock(AgentState& state, const records::NoKeys&) {
  FL_CHECK(state.repo->trust_clock());
  state.status.update([](StatusGroup& s) { s.upkeep_error.reset(); });
  write_time_note(state.state_folder(), note::kLastPrune, 0);
  poke_worker(state, false);
  return status_record(state);
}

records::Footprint footprint_command(AgentState& state, const records::NoKeys&) {
  return footprint(state.home);
}

records::CheckReply check_reply(const Result<check::CheckReport>& result) {
  if (!result) return records::CheckReply{std::nullopt, {result.error().full(), false, false}};
  return records::CheckReply{*result, {std::nullopt, true, !check::has_problems(*result)}};
}

}  // namespace ferrolune::daemon
