// Putting freshly loaded settings to work in the running agent: the upload
// limit, giving way to other traffic, the blocked networks, the drive
// choices and how long history is kept, quiet hours and the words flag;
// then the hold, since several of these decide it.
//
// Only memory and the run control change; nothing is written. Giving way
// is switched on the run control only by the caller that changes the flag,
// so that two callers applying the same settings at once install nothing
// twice. New quiet hours wake the timer, so that it works out its next
// boundary from them; the same quiet hours again do not.
//
// Thread-safety: any thread; group locks are taken one at a time.
#pragma once

#include "agent/state/agent_state.h"
#include "core/records/settings.h"

namespace ferrolune::daemon {

void apply_settings(AgentState& state, const config::Config& config);

}  // namespace ferrolune::daemon
