// The agent's own upkeep, run by the worker each time it goes idle: a
// usage report to the hosted storage daily, a prune weekly (only with room
// on the state folder's volume; with too little, the local pack cache is
// capped once instead), and an integrity check of 2 % of the packs weekly,
// sooner after a check that did not end well or a prune that found data
// gone. Nothing runs while backups are held. The prune and the check claim
// the job slot that requests over the socket claim too, so they never run
// beside those; a task whose slot is taken is skipped.
//
// Every outcome goes to the time notes (upkeep_schedule.h), the log, the
// activity record and the status; nothing fails the worker.
//
// Thread-safety: the worker thread only; the status group's lock is taken
// around its fields, never across a job.
#pragma once

#include <cstdint>
#include <functional>

#include "agent/state/agent_state.h"
#include "base/error.h"
#include "core/records/settings.h"
#include "core/upkeep/check_report.h"
#include "core/upkeep/prune_report.h"

namespace ferrolune::daemon {

// What tests replace; the defaults are the real ones.
struct UpkeepSeams {
  // Free bytes on the state folder's volume.
  std::function<uint64_t(repo::Repo&)> free_bytes;
  std::function<Result<retention::PruneReport>(repo::Repo&, const config::Config&,
                                               control::Control&)>
      prune;
  std::function<Result<check::CheckReport>(repo::Repo&, control::Control&, double sample)> check;
};

void upkeep(AgentState& state, const config::Config& config, const UpkeepSeams& seams = {});

}  // namespace ferrolune::daemon
