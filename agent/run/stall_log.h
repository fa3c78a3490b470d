// The agent's end of the store's wait watch: the log says once that storage
// has stopped answering while a pass waits on it, and once that it answers
// again, both naming the storage ("host:port"). The status reply reads the
// watch itself (status_reply.h).
//
// The hook holds only the log, never the state, which owns the store and so
// the hook. Thread-safety: the store calls it from whichever storage thread
// noticed.
#pragma once

#include <memory>

#include "agent/state/agent_state.h"
#include "core/state/logs.h"
#include "core/store/wait_watch.h"

namespace ferrolune::daemon {

void log_storage_stalls(store::WaitWatch& waits, std::shared_ptr<logs::Logs> logs);
void log_storage_stalls(const AgentState& state);

}  // namespace ferrolune::daemon
