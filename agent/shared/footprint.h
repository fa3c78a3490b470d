// What Ferrolune keeps on this computer, row by row: the state folder's disk
// use, which the `footprint` and `reclaim` answers are made of and which the
// front end works out itself. Thread-safe: no state.
#pragma once

#include "base/error.h"
#include "core/json/json_value.h"
#include "core/state/state_folder.h"

namespace ferrolune::daemon {

// {"items": [{"name","bytes","what","reclaimable"}...], "reclaimable_bytes":
// N, "total_bytes": N} for the state folder of `home`; no items and totals
// of 0 where there is no home folder or no state folder.
Result<json::Value> footprint(const config::Home& home = config::real_home());

}  // namespace ferrolune::daemon
