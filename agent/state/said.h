// A failure the running agent hands on (a command's reply, the record of
// failed upkeep, a restore's status) told in the words the status uses for
// the failures a person can put right: storage refusing the keys, out of
// reach or stopped answering, the backup folder away. The agent neither
// saves nor retries on the caller's behalf here, so the words claim
// neither. Any other failure is kept as it is.
//
// Pure apart from reading the disks the words name; thread-safe.
#pragma once

#include "agent/state/agent_state.h"
#include "base/error.h"

namespace ferrolune::daemon {

Error said_by_agent(const AgentState& state, const Error& failure);

// The settings as far as the words need them: the store the backup was
// opened on.
config::Config opened_settings(const AgentState& state);

// As shown to the person: the words alone, else the whole chain.
std::string said_text(const AgentState& state, const Error& failure);

}  // namespace ferrolune::daemon
