// What Ferrolune keeps on this computer, row by row: always worked out in
// this process, since it only reads the state folder. Thread-safe: no state.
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

namespace ferrolune::main {

Result<void> footprint_command(bool json);
// The rows and the total, sizes for people.
std::string footprint_text(const json::Value& footprint);

}  // namespace ferrolune::main
