// Settling a snapshot that an earlier pass announced but may not have
// finished saving: a whole one stays, one that needs blobs storage has no
// record of is taken back, and one that never arrived is forgotten.
//
// Thread-safety: runs on the caller's thread under the caller's lease.
#pragma once

#include <functional>

#include "base/error.h"
#include "core/repo/lease.h"
#include "core/repo/repo.h"

namespace ferrolune::repo {

// Called between the long steps; an error ends the settling with it.
using KeepGoing = std::function<Result<void>()>;

// True when nothing is pending any more and the snapshot, if any, is in
// storage and whole; false when it was absent or taken back.
Result<bool> settle_unsettled(Repo& repo, lease::Lease& lease, const KeepGoing& keep_going);

}  // namespace ferrolune::repo
