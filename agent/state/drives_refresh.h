// Bringing the drives the agent knows up to date with what is mounted now:
// once at start and on every change of the mount table.
//
// Only drives chosen to be backed up are kept (every external drive while
// drives are offered), never the drive that holds a folder store's own
// backup, and nothing at all while the settings back up only the sources.
// A change is saved in the drives note and announced; a chosen drive that
// came back is handed to the worker (`drives_back`) and the worker poked,
// so that its next pass walks it in full.
//
// The mount table is read without any lock (it may take a while); the
// drives lock is held for the update and the save, so the note follows the
// order of the changes.
//
// Thread-safety: any thread; refreshes from the mount watch come one at a
// time, the one at start runs before the watch begins.
#pragma once

#include "agent/state/agent_state.h"
#include "platform/volumes.h"

namespace ferrolune::daemon {

void refresh_drives(AgentState& state, const volumes::sys::System& system);

}  // namespace ferrolune::daemon
