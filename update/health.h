// The self-check a new version runs before the agent switches to it
// (`ferrolune health`): whether this version can do its job on this
// computer with the settings, key and notes the running one left.
//
// Without a home folder it fails; on a computer that isn't set up (no
// config.json) it passes at once, touching nothing else. Otherwise the
// settings must load, the key must come from the key keeper, sealing and
// opening must give back what went in, and the note "computer", when there
// is one, must open to a text. Nothing is written. Thread-safe: no state.
//
// `run_health` runs another version's check: `exe health`, with no input,
// for at most `limit` (killed after it). It fails with "it wouldn't start",
// "its own check failed" (any exit but 0, or a signal) or "its own check
// didn't finish".
#pragma once

#include <chrono>
#include <filesystem>

#include "base/error.h"
#include "core/state/state_folder.h"

namespace ferrolune::update {

inline constexpr std::chrono::seconds kHealthLimit{60};

Result<void> health(const config::Home& home = config::real_home());

Result<void> run_health(const std::filesystem::path& exe,
                        std::chrono::nanoseconds limit = kHealthLimit);

}  // namespace ferrolune::update
