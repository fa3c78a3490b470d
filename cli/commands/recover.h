// `recover`: connects this computer to an existing backup with its 24 words.
// Refused while an agent answers (it has the backup open). The place is
// chosen first, but a take-over of the account's computer is only asked for
// once the words make a key and that key is no danger to one already kept
// here. Main thread only.
#pragma once

#include <functional>

#include "base/error.h"
#include "cli/commands/table.h"

namespace ferrolune::main {

inline constexpr std::string_view kAgentHasIt =
    "the background agent is running, and it has this backup open already. Anything that needs "
    "accepting is in the Ferrolune app";
inline constexpr std::string_view kOtherBackupsKey =
    "this computer already has the key to a different backup, and that may be the only copy. To "
    "replace it, take Ferrolune off this computer first with `ferrolune uninstall`, with those "
    "words to hand";

// `gate` is the app-only gate, run only when no key is kept yet.
Result<void> recover(const cli::cmd::Recover& options, const std::function<Result<void>()>& gate);

}  // namespace ferrolune::main
