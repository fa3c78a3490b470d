// The one way a command changes the person's settings in the running
// agent: under the settings lock, load config.json afresh (checked), change
// one thing, write the result both as config.json and as the accepted
// settings, apply it to the agent and announce it. Since both files get the
// same settings, the guard finds nothing of this change waiting for the
// person's acceptance; a change made outside the app that still waits is
// dropped from config.json at that moment.
//
// A change is kept whole or not at all: the first failure (loading, either
// save) is the result and nothing after it runs, and when config.json was
// written but the accepted settings were not, config.json is put back as
// it was, so the running agent and both files keep the settings they had.
// (Left in config.json alone, the change would be taken for one made
// outside the app and wait for acceptance, while the person was told it
// failed.) The lock is released before the caller builds its reply.
//
// Also here: the request's other keys as commands read them, where only a
// JSON string counts.
//
// Thread-safety: any connection thread; the settings lock orders the
// changes among themselves, and the settings writers' lock, taken inside
// it, orders them with other processes' writes of the settings.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/state/agent_state.h"
#include "base/error.h"
#include "core/json/json_value.h"
#include "core/records/settings.h"

namespace ferrolune::daemon {

Result<void> change_settings(AgentState& state, const std::function<void(config::Config&)>& change);

}  // namespace ferrolune::daemon
