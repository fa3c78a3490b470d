// The request that wakes the worker: `run` (backup-now). It pokes the
// worker and answers at once with what holds backups, if anything, and why
// the last pass failed, if it did; the pass itself runs on the worker. Only JSON true in `full` asks for a full walk,
// and so does any `run` while a full walk is owed.
//
// Thread-safety: any connection thread.
#pragma once

#include <memory>

#include "agent/commands/dispatch.h"
#include "agent/state/agent_state.h"

namespace ferrolune::daemon {

// `run`.
records::RunReply run_now(AgentState& state, const records::RunRequest& request);

}  // namespace ferrolune::daemon
