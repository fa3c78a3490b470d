#include "agent/commands/upkeep_commands.h"

#include <fmt/format.h>

#include <set>
#include <thread>
#include <utility>

#include "agent/commands/reply.h"
#include "agent/shared/accept.h"
#include "agent/shared/agent_notes.h"
#include "agent/shared/footprint.h"
#include "agent/shared/upkeep.h"
#include "agent/state/check_heal.h"
#include "agent/state/prune_reason.h"
#include "agent/state/startup_state.h"
#include "agent/state/status_reply.h"
#include "agent/state/said.h"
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

// One claim of the slot: tries while the backup is busy, for a while.
Result<retention::PruneReport> prune_tries(AgentState& state, const config::Config& config,
                                           const Gone& gone, upkeep::JobProgress* progress) {
  const auto until = state.clock.monotonic() + kBusyPruneTries;
  for (;;) {
    state.prune_queued = false;
    Result<retention::PruneReport> report =
        prune(*state.repo, config, *state.backup_control, progress);
    if (report || !report.error().has<control::Busy>()) return report;
    if (state.clock.monotonic() >= until || gone()) return report;
    state.prune_queued = true;
    FL_SYNC_POINT("upkeep.queued");
    std::this_thread::sleep_for(kUpkeepLook);
  }
}

// Every prune that doesn't end well is an upkeep failure, a cancelled one
// among them.
json::Value prune_failed(AgentState& state, const Error& failure) {
  job_failed(state, kPruneJob, failure);
  return failure_reply(said_by_agent(state, failure));
}

std::optional<json::Value> run_prune(AgentState& state, const Gone& gone,
                                     upkeep::JobProgress* progress) {
  Result<retention::PruneReport> report = [&]() -> Result<retention::PruneReport> {
    const config::Config config = FL_TRY(config::load_checked(state.home, &state.repo->keys()));
    return prune_tries(state, config, gone, progress);
  }();
  platform::give_memory_back();
  if (report) {
    record_prune(state, PruneWhy::Asked, *report);
    return record_reply(report);
  }
  if (report.error().has<control::Stopped>()) return std::nullopt;
  return prune_failed(state, report.error());
}

json::Value check_answer(const Result<check::CheckReport>& report) {
  return reply_of(json::serialize_value(check_reply(report)));
}

// A check that failed while someone still waited for it is kept as one that
// did not finish. One whose askers all went, or that found the backup busy,
// says nothing about the backup.
std::optional<json::Value> run_check(AgentState& state, double sample, const Gone& gone,
                                     upkeep::JobProgress* progress) {
  Result<check::CheckReport> report = check_then_heal(state, [&] {
    return check::check_with(*state.repo, gone, *state.backup_control, sample, progress);
  });
  if (!report && report.error().has<control::Stopped>()) return std::nullopt;
  if (report) {
    record_check(state, *report, state.now());
  } else if (!gone() && !report.error().has<control::Busy>()) {
    job_failed(state, kCheckJob, report.error());
    note_check_failure(state, report.error(), state.now());
  }
  platform::give_memory_back();
  if (!report) return check_answer(fail(said_by_agent(state, report.error())));
  return check_answer(report);
}

}  // namespace

Leave prune_command(UpkeepQueue& queue, const records::NoKeys&, Deliver deliver) {
  QueuedJob job{kPruneJob, kTidying, 0, false, run_prune, prune_failed};
  return queue.join(std::move(job), std::move(deliver));
}

// A check that never started is only answered: it found nothing to record,
// and kept as a check that did not finish it would show as a problem with
// the backup and put the next check off.
Leave check_command(UpkeepQueue& queue, const records::CheckRequest& request, Deliver deliver) {
  const double sample = request.sample.value_or(kSample);
  auto run = [sample](AgentState& state, const Gone& gone, upkeep::JobProgress* progress) {
    return run_check(state, sample, gone, progress);
  };
  auto not_run = [](AgentState& state, const Error& failure) {
    return check_answer(fail(said_by_agent(state, failure)));
  };
  QueuedJob job{kCheckJob, kVerifying, sample, true, std::move(run), std::move(not_run), true};
  return queue.join(std::move(job), std::move(deliver));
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
    s.storage_failed = false;
    s.upkeep_error.reset();
    s.check_problem.reset();
  });
  poke_worker(state, false);
  return records::TrustReply{count};
}

// The next round of upkeep finds a prune due.
Result<records::StatusReply> trust_clock(AgentState& state, const records::NoKeys&) {
  FL_CHECK(daemon::trust_clock(*state.repo));
  state.status.update([](StatusGroup& s) { s.upkeep_error.reset(); });
  note_next_prune(state.state_folder(), 0, PruneWhy::Clock);
  poke_worker(state, false);
  return status_record(state);
}

records::Footprint footprint_command(AgentState& state, const records::NoKeys&) {
  return footprint(state.home);
}

records::CheckReply check_reply(const Result<check::CheckReport>& result) {
  if (!result) {
    return records::CheckReply{std::nullopt, {as_shown(result.error()).full(), false, false}};
  }
  return records::CheckReply{*result, {std::nullopt, true, !check::has_problems(*result)}};
}

}  // namespace ferrolune::daemon
