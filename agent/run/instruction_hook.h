// The agent's end of the store's instruction hook: every envelope the store
// receives goes to on_instruction on a short-lived thread of its own, so
// that checking and keeping it never holds up the storage request that
// brought it.
//
// The hook holds the state weakly: the state owns the backup and so the
// store, and a strong hold would keep the two alive for each other.
// Thread-safety: the store may call the hook from any thread.
#pragma once

#include <memory>

#include "agent/state/agent_state.h"

namespace ferrolune::daemon {

void listen_for_instructions(const std::shared_ptr<AgentState>& state);

}  // namespace ferrolune::daemon
