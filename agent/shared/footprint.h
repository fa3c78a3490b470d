// What Ferrolune keeps on this computer, row by row: the state folder's disk
// use, which the `footprint` and `reclaim` answers are made of and which the
// front end works out itself. Thread-safe: no state.
#pragma once

#include "core/records/upkeep_shapes.h"
#include "core/state/state_folder.h"

namespace ferrolune::daemon {

// The rows of the state folder of `home` with their total and the part that
// may be given back; no rows and totals of 0 where there is no home folder
// or no state folder.
records::Footprint footprint(const config::Home& home = config::real_home());

}  // namespace ferrolune::daemon
