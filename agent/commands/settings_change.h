// The steps of every settings change made through the agent: under the
// settings lock, the settings are loaded afresh from config.json (guarded,
// with their checks), changed in one thing, written both as config.json and
// as the accepted settings (settings-chosen), applied to the running agent
// and announced. Since both files get the same settings, nothing of the
// change waits for acceptance; a change made outside the app that still
// waits is dropped from config.json at that moment.
//
// A change is kept whole or not at all: when the accepted copy can't be
// written after config.json was, config.json is put back as it was, the
// running agent keeps its settings, and the failure is the answer. (Left
// in config.json alone, the change would be taken for one made outside the
// app and wait for acceptance, while the person was told it failed.)
//
// Thread-safety: changes from any number of connection threads are
// serialised by the settings lock, which is taken before any group lock
// and let go before the caller builds its reply.
#pragma once

#include <functional>

#include "agent/state/agent_state.h"
#include "base/error.h"
#include "core/records/settings.h"

namespace ferrolune::daemon {

using SettingsEdit = std::function<void(config::Config&)>;

Result<void> change_settings(AgentState& state, const SettingsEdit& edit);

}  // namespace ferrolune::daemon
