// Bringing the running agent into line with freshly loaded settings: what
// the agent acts on between passes is copied out of the Config into the
// shared state, so that a settings change takes effect at once and not only
// at the next pass. What a pass itself reads (folders, exclusions, rules) is
// taken from config.json by the pass; nothing of it is kept here.
//
// In order: the upload limit; giving way to other traffic (on only when the
// settings ask for it and storage is not a folder); the blocked networks;
// the drive choices, how long history is kept, only_sources and a folder
// store's folder; quiet hours, waking the timer when they changed; the hold,
// worked out again and announced; whether the 24 words wait to be
// confirmed.
//
// Thread-safety: any agent thread may apply, also two at once (the worker
// after its reload and a settings command). Group locks are taken one at a
// time. The giving-way flag is swapped atomically, and only the caller that
// changed it installs the new pacing, so two appliers never install twice.
// Never fails.
#pragma once

#include "agent/state/agent_state.h"
#include "core/records/settings.h"

namespace ferrolune::daemon {

void apply_settings(AgentState& state, const config::Config& config);

}  // namespace ferrolune::daemon
