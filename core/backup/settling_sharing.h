// The sharing code a real prune runs with: the prune library's own steps,
// and settling a snapshot that an interrupted backup pass left unsettled,
// which lives here with the pass. A prune that finds such a snapshot
// settles it under its own lease before it judges the backup, so that a
// snapshot storage holds whole is counted and one that needs blobs storage
// has no record of is taken back rather than stopping the prune.
//
// Thread-safety: stateless; as the handle's own operations.
#pragma once

#include "core/upkeep/prune_sharing.h"

namespace ferrolune::backup {

class SettlingSharing : public retention::Sharing {
 public:
  // Settles with the prune's stop test (a prune does not wait out a pause)
  // and keeps the prune's lease fresh between the long steps.
  Result<void> settle_unsettled(repo::Repo& repo, retention::PruneLease& lease,
                                control::Control& control) override;
};

// The one every caller that runs a real prune hands to retention::prune_with.
retention::Sharing& settling_sharing();

}  // namespace ferrolune::backup
