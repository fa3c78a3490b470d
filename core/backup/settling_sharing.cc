/*
 * Connects a prune to the backup pass's settling step, lending it the prune's lease and a callback
 * that stops it or keeps the lease fresh.
 */
#include "core/backup/settling_sharing.h"

#include "base/error_kinds.h"
#include "core/backup/settle.h"

namespace ferrolune::backup {

Result<void> SettlingSharing::settle_unsettled(repo::Repo& repo, retention::PruneLease& lease,
                                               control::Control& control) {
  lease::Lease* held = lease.repository_lease();
  if (!held) {
    // Without a lease, only a repository with nothing unsettled succeeds.
    if (!repo.unsettled()) return {};
    return fail(store::Internal{"the prune holds no lease in storage to settle a snapshot under"});
  }
  const KeepGoing keep_going = [&]() -> Result<void> {
    if (!control.running()) return fail(control::Stopped{});
    lease.keep();
    return {};
  };
  // Whatever the answer, the snapshot list the prune loads next is settled.
  (void)FL_TRY(backup::settle_unsettled(repo, *held, keep_going));
  return {};
}

retention::Sharing& settling_sharing() {
  // Built once, on first use, even when several threads call together.
  static SettlingSharing sharing;
  return sharing;
}

}  // namespace ferrolune::backup
