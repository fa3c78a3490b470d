// Opening the backup inside the front end's own process, for commands that
// do the work themselves when no agent answers: the store the settings
// name, the key kept on this computer, and the state folder under the home
// folder. Main thread only; the handle holds the state folder's lock.
#pragma once

#include "base/error.h"
#include "core/records/settings.h"
#include "core/repo/repo.h"

namespace ferrolune::main {

Result<repo::Repo::Ref> open_local(const config::Config& config);
// The same with the settings loaded without their checks, for commands that
// only read or accept what is there.
Result<repo::Repo::Ref> open_unchecked();

}  // namespace ferrolune::main
