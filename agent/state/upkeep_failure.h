// What the agent keeps of upkeep that went wrong, for the person to see: a
// log line and an activity entry for a failed job, and for a check that
// did not finish, the record of it (the note last-check and its copy in the
// status group) with a wait before the next automatic check.
//
// None of these fails its caller: a log line, an activity entry or a note
// that can't be written is lost. Thread-safety: any agent thread; the
// status group's lock is taken only around its fields.
#pragma once

#include <cstdint>
#include <string_view>

#include "agent/state/agent_state.h"
#include "base/error.h"
#include "core/state/activity.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kPruneJob = "prune";
inline constexpr std::string_view kCheckJob = "check";
// No automatic check this long after one that did not finish.
inline constexpr uint64_t kCheckRetryAfter = 3600;

// Appends the entry to the activity record of the state folder.
void record_activity(AgentState& state, const activity::Entry& entry);

// A log line of kind `job` ("prune" or "check") with the failure and its
// causes, and an "upkeep" activity entry "{job}: {failure}", the failure in
// the status's words where it has them (said_by_agent).
void job_failed(AgentState& state, std::string_view job, const Error& failure);

// A check that did not finish at `now`: verify-after an hour on; a storage
// shut-out shown as the last error; and, unless a finished check's problem
// is on record, a last-check record of the failure that carries on the
// span since the last check that finished.
void note_check_failure(AgentState& state, const Error& failure, uint64_t now);

}  // namespace ferrolune::daemon
