// What a check found damaged is stored again by the worker's next pass.
//
// Only a full walk looks at every file, so only a full pass stores again
// the blobs of packs that have turned rotten; a pass over changed paths
// would leave them where they can't be read. A check that adds packs to the
// rotten set therefore asks the worker for a full walk, whether it ended
// with a report or not (a check stopped part way has still recorded what it
// found).
//
// Thread-safety: any agent thread; the check runs on the caller's thread.
#pragma once

#include <functional>

#include "agent/state/agent_state.h"
#include "base/error.h"
#include "core/upkeep/check_report.h"

namespace ferrolune::daemon {

using CheckRunner = std::function<Result<check::CheckReport>()>;

// Runs `check` on the agent's backup and pokes the worker for a full walk
// when the rotten set holds a pack afterwards that it did not hold before.
Result<check::CheckReport> check_then_heal(AgentState& state, const CheckRunner& check);

}  // namespace ferrolune::daemon
