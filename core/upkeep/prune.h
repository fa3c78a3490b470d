// The prune: removes the snapshots the retention policy no longer keeps and
// gives back the storage their data held. Dead packs are deleted, packs
// more than half dead are rewritten, old hot packs mostly of big files move
// to the cold tier within a budget, packs no index lists are deleted after
// 30 days, and every index segment is replaced by a fresh set that lists
// only what is still live.
//
// Deleting what a kept snapshot needs would lose backups, and several
// computers may share one backup, so the prune refuses to start while the
// backup is in use, runs its guards before deciding anything, proves by a
// full walk that every blob the kept snapshots need is indexed, and does its
// destructive steps last, in a fixed order: snapshots, then old segments,
// then packs. Before each deletion it keeps its lease fresh and, on each
// renewal, checks that nobody else changed the backup. A prune stopped part
// way leaves a backup the next prune finishes: a prune note explains what
// went, and the note stray-packs schedules the packs it meant to delete.
// Where storage lists no snapshot, nothing tells live data from dead, and
// the prune changes nothing.
//
// Errors: control::Busy, control::Stopped, retention::RolledBack,
// retention::Tripped, retention::DataGone, or the failing step's error.
//
// Thread-safety: runs on the caller's thread; one prune per handle at once.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "core/control/control.h"
#include "core/repo/repo.h"
#include "core/upkeep/job_progress.h"
#include "core/upkeep/prune_report.h"
#include "core/upkeep/prune_sharing.h"
#include "core/upkeep/retention.h"

namespace ferrolune::retention {

// When storage has a cold tier: which hot packs move there.
struct ColdMove {
  uint64_t min_age = 2'592'000;           // seconds since the pack was stored
  uint64_t min_file_size = 1'048'576;     // chunks of files this large count as big
  uint64_t budget = 17'179'869'184;       // big live bytes moved in one prune
};

// Counted over the side index's records of one pack.
struct PackStat {
  uint64_t total = 0;
  uint64_t live = 0;
  uint64_t big = 0;
  uint32_t live_count = 0;
};

// `progress`, when given, counts the packs rewritten or deleted of those
// the prune decided to, and their stored bytes.
Result<PruneReport> prune(repo::Repo& repo, const Retention& policy, std::optional<ColdMove> cold,
                          control::Control& control, upkeep::JobProgress* progress = nullptr);
// The prune with its sharing steps taken through `sharing`, which tests
// replace in part.
Result<PruneReport> prune_with(repo::Repo& repo, const Retention& policy,
                               std::optional<ColdMove> cold, control::Control& control,
                               Sharing& sharing, upkeep::JobProgress* progress = nullptr);

}  // namespace ferrolune::retention
