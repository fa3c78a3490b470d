// The app's `skipped` command: what the rules leave out of the backup, by
// reason, so that a rule hiding real work can be noticed and turned off.
//
// The groups come from the last tally (the note skipped), less the rules the
// person turned off (they leave nothing out any more) and less the large
// files waiting for an OK, which have a list of their own. The reply also
// carries the person's own choices and the lists waiting for an OK, so the
// app can show everything from one answer. Settings that don't load leave
// the choices empty; nothing here fails.
//
// Thread-safety: the large-files and marked lists are each copied under
// their own lock, one at a time.
#pragma once

#include <memory>

#include "agent/commands/dispatch.h"
#include "agent/state/agent_state.h"
#include "core/json/json_value.h"

namespace ferrolune::daemon {

records::SkippedReply skipped_reply(AgentState& state, const records::NoKeys& request);

}  // namespace ferrolune::daemon
