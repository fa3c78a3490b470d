// The start-up's steps between opening the backup and starting the threads:
// what storage and the notes say goes into the freshly built state.
//
// Storage looking rolled back shows as the last error; a state folder put
// back from an older copy forgets where the change watcher had got to; a
// state folder copied from another computer names that computer; the
// last success, the drives of the newest snapshot, the checks, the lists
// waiting for the person and the first backup are read back; and the note
// last-full-walk is set to never, so that the first pass after every start
// walks everything (nothing replays what changed while no agent ran).
//
// Main thread only, before any thread that reads the state starts.
#pragma once

#include <string>
#include <vector>

#include "agent/state/agent_state.h"
#include "core/records/settings.h"
#include "core/repo/snapshot.h"

namespace ferrolune::daemon {

// `listing`: the snapshots as storage listed them when the backup opened.
void fill_start_state(AgentState& state, const config::Config& config,
                      const std::vector<repo::Snapshot>& listing);

// The last error shown while storage looks rolled back.
std::string rolled_back_error(const std::string& rollback);

}  // namespace ferrolune::daemon
