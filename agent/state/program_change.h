// What the agent says at start when another program has taken the place of
// the one it last started as: a newer version, an older one, or another
// build of the same version (an install from a changed tree). An update
// that goes through the app is said as well ("Updated to version {}." once
// its trial passes); this says what runs, however it came.
//
// Pure: the caller reads and writes the record. Thread-safe.
#pragma once

#include <optional>
#include <string>

#include "core/records/notes.h"

namespace ferrolune::daemon {

// The activity note for a start as `now`, after `before` (the program the
// last start recorded; none when no start did). None for the same program,
// and for a first start that follows no agent at all (`ran_before` false):
// a new set-up has nothing that changed. An agent that ran before and
// recorded nothing was an older build, so the program is named alone.
std::optional<std::string> program_change_text(const std::optional<records::RunningProgram>& before,
                                               bool ran_before,
                                               const records::RunningProgram& now);

}  // namespace ferrolune::daemon
