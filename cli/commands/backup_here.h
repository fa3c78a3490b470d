// The work a command does on the backup opened in this process, when no
// agent answers. Main thread only.
#pragma once

#include "agent/shared/accept.h"
#include "agent/shared/open_local.h"
#include "base/error.h"
#include "core/records/shapes.h"
#include "core/repo/repo.h"

namespace ferrolune::main {

// One operation on the backup opened here, for a command whose reply the
// front end shows nothing of: done here, it answers with an empty reply.
template <records::Cmd C>
auto on_backup_here(Result<void> (*operation)(repo::Repo&)) {
  return [operation]() -> Result<records::ReplyOf<C>> {
    repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
    FL_CHECK(operation(*repo));
    return records::ReplyOf<C>{};
  };
}

}  // namespace ferrolune::main
