// The commands that look into the backup through the agent's handle, for
// the app and for the front end while the agent holds the backup:
// `snapshots`, `ls`, `versions`, `saved` and `search`. None changes the
// backup or the settings.
//
// `ls` and `saved` hold the handle's work lock for reading from their start
// to their reply, so that a prune cannot take away what they read; the
// versions lookup and the search take it themselves. A search stops with
// "the search was cancelled" once its asker has gone (peer.h).
//
// Thread-safety: any number of connection threads at once, beside a pass.
#pragma once

#include <memory>
#include <string_view>

#include "agent/commands/dispatch.h"
#include "agent/shared/search.h"
#include "agent/state/agent_state.h"

namespace ferrolune::daemon {

Result<records::SnapshotsReply> snapshots_reply(AgentState& state, const records::NoKeys& request);
Result<records::LsReply> ls_reply(AgentState& state, const records::LsRequest& request);
Result<history::FileHistory> versions_reply(AgentState& state,
                                            const records::VersionsRequest& request);
Result<records::SavedReply> saved_reply(AgentState& state, const records::SavedRequest& request);
Result<history::Found> search_reply(AgentState& state, const records::SearchRequest& request,
                                    const Asking& asking);

}  // namespace ferrolune::daemon
