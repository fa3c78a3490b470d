// One backup pass: from the chosen folders to a new snapshot, or to the
// previous snapshot of this computer when nothing changed.
//
// The pass holds the backup lease and a read hold on the handle's work lock
// from start to end, walks every source on a pool of `threads` workers while
// `uploaders` threads put finished packs into storage, records every
// uploaded pack in an index segment even when the pass fails, and saves the
// snapshot with an unsettled note around the save so that an interrupted
// save is settled by the next pass.
//
// Thread-safety: one pass per handle at a time; `progress` may be read from
// other threads while it runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/backup/config.h"
#include "core/backup/progress.h"
#include "core/control/control.h"
#include "core/repo/lease.h"
#include "core/repo/repo.h"

namespace ferrolune::backup {

inline constexpr std::string_view kTool = "ferrolune 0.1.3";
inline constexpr uint64_t kStandsFor = 86'400;
// Why a folder of `sources` that isn't there gave nothing to the pass.
inline constexpr std::string_view kNoSuchSource =
    "this folder isn't there, so nothing in it is backed up. Make it again, or take it out of "
    "`sources` in the settings";

std::string tool();

Result<repo::Snapshot> run(repo::Repo& repo, const BackupConfig& config,
                           control::Control& control, Progress& progress);

// The base when it may stand instead of a new snapshot.
std::optional<repo::Snapshot> unchanged_since(const std::optional<repo::Snapshot>& base,
                                              const std::vector<repo::Root>& roots,
                                              const BackupConfig& config, repo::Repo& repo);
// Whether a root of the base that this pass did not produce is kept.
bool carried_over(const BackupConfig& config, const std::vector<repo::Root>& done,
                  const repo::Root& base_root);
// Whether every pack this pass uploaded is still in storage when the lease
// was held up, and no other computer compacted meanwhile.
Result<void> packs_still_there(repo::Repo& repo, lease::Lease& lease,
                               const std::vector<std::pair<Id16, pack::Tier>>& uploaded);

}  // namespace ferrolune::backup
