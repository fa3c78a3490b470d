// What a restore that was stopped part way tells whoever asked for it, the
// same from the agent and from the front end restoring on its own: how
// many of its files are whole, and where the files it had begun wait under
// temporary names for the same restore to be run again.
//
// Pure function of a progress the restore has returned from; thread-safe.
#pragma once

#include "core/records/replies.h"
#include "core/restore/restore.h"

namespace ferrolune::daemon {

records::RestoreStopped restore_stopped(const restore::RestoreProgress& progress);

}  // namespace ferrolune::daemon
