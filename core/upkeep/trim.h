// Trimming the local pack cache to what one snapshot needs: its trees are
// walked and only the cached meta packs that hold them stay.
//
// The cache is left as it was when the walk cannot finish: a stop or pause
// gives control::Stopped (without waiting a pause out), and a tree that
// does not load gives the loader's error.
//
// Thread-safety: runs on the caller's thread and takes no lock of its own;
// the index and the cache guard themselves.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "core/control/control.h"
#include "core/repo/repo.h"

namespace ferrolune::retention {

// Gives what repo::Repo::trim_cache gives: the bytes freed.
Result<uint64_t> trim_cache_to_reach(repo::Repo& repo, const repo::Snapshot& snapshot,
                                     const control::Control& control);

}  // namespace ferrolune::retention
