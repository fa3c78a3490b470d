// The self-check a new version runs before the agent switches to it
// (`ferrolune health`): whether this version can do its job on this
// computer with the settings, key and notes the running one left.
//
// Without a home folder it fails; on a computer that isn't set up (no
// config.json) it passes at once, touching nothing else. Otherwise the
// settings must load, the key must come from the key keeper, sealing and
// opening must give back what went in, and the note "computer", when there
// is one, must open to a text. Nothing is written. Thread-safe: no state.
#pragma once

#include "base/error.h"
#include "core/state/state_folder.h"

namespace ferrolune::update {

Result<void> health(const config::Home& home = config::real_home());

}  // namespace ferrolune::update
