// The upkeep policy the settings give and the prune run on an open backup,
// the same for the agent's `prune` and for the front end's when no agent
// answers.
//
// Thread-safety: no state; the prune takes the handle's work lock itself.
#pragma once

#include <optional>

#include "base/error.h"
#include "core/control/control.h"
#include "core/records/settings.h"
#include "core/repo/repo.h"
#include "core/upkeep/prune.h"
#include "core/upkeep/retention.h"

namespace ferrolune::daemon {

// How long snapshots are kept: forever when the settings say so, except on
// the hosted storage, which keeps a year at most.
retention::Retention retention_of(const config::Config& config);
// Whether big old data moves to the cold tier: on the hosted storage, and on
// S3 with a cold bucket.
std::optional<retention::ColdMove> cold_move_of(const config::Config& config);

// Applies the retention and cold-move policy of `config` to `repo`,
// counting in `progress` when given.
Result<retention::PruneReport> prune(repo::Repo& repo, const config::Config& config,
                                     control::Control& control,
                                     upkeep::JobProgress* progress = nullptr);

}  // namespace ferrolune::daemon
