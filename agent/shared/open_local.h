// Opening the backup in this process, for the work the front end does
// itself when no agent answers: the store the settings name, the key kept
// on this computer, and the state folder under the home folder. Main thread
// only; the handle holds the state folder's lock.
#pragma once

#include <string_view>

#include "base/error.h"
#include "core/records/settings.h"
#include "core/repo/repo.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kNotTakenOver =
    "this computer hasn't finished taking over its backup, so nothing was changed";

Result<repo::Repo::Ref> open_local(const config::Config& config);
// The same with the settings loaded without their checks, for commands that
// only read or accept what is there.
Result<repo::Repo::Ref> open_unchecked();

// The backup opened here, after finishing a move onto this computer that
// the settings say still waits; kNotTakenOver when the move can't finish.
Result<repo::Repo::Ref> refuse_while_taking_over(const config::Config& config);

}  // namespace ferrolune::daemon
