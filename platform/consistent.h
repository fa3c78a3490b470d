// Consistent views for backup passes: what a pass leaves in the state folder
// when it reads through local snapshots and file clones.
//
// `tidy` clears what an earlier pass may have left there ("snapshot",
// "snapshot-held" and "clones"), best effort: what cannot be removed stays
// for the next opening, and nothing on another volume (a snapshot still
// mounted) is entered or removed. It touches no note, index file, the cache
// or repo.lock. The backup must be locked by the caller. Thread-safe: no
// state.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace ferrolune::consistent {

Result<void> tidy(const std::filesystem::path& state_folder);

}  // namespace ferrolune::consistent
