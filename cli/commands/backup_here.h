// The work a command does on the backup opened in this process, when no
// agent answers. Main thread only.
#pragma once

#include "agent/shared/open_local.h"
#include "base/error.h"
#include "core/repo/repo.h"

namespace ferrolune::main {

// One operation on the backup opened here.
inline auto on_backup_here(Result<void> (repo::Repo::*operation)()) {
  return [operation]() -> Result<void> {
    repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
    return ((*repo).*operation)();
  };
}

}  // namespace ferrolune::main
