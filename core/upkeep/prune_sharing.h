// What the prune needs from the code that lets several computers share one
// backup: the handle's pruning flag, the prune's lease, catching up with
// storage's index, rebuilding an index from every segment, and adopting a
// rebuilt index into the local one. An interface, so that the prune can be
// driven against a stand-in; `shared_by_computers` is the real one.
//
// Thread-safety: as the handle's own operations.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/control/control.h"
#include "core/index/index.h"
#include "core/index/seen_segments.h"
#include "core/repo/repo.h"
#include "core/upkeep/prune_lease.h"

namespace ferrolune::retention {

// An index of the prune's own, beside the local one, with the segments it
// was built from (rebuilt) or that were written into it (fresh).
struct SideIndex {
  std::shared_ptr<index::Index> index;
  std::unique_ptr<index::SeenSegments> seen;
  std::vector<std::string> segments;
};

class Sharing {
 public:
  virtual ~Sharing() = default;
  // Set while a prune runs in this handle; backups wait while it is set.
  virtual std::atomic<bool>& pruning(repo::Repo& repo) = 0;
  virtual Result<std::unique_ptr<PruneLease>> take_lease(repo::Repo& repo) = 0;
  // Brings the local index in line with storage's segments, explaining
  // segments that have gone or failing.
  virtual Result<void> catch_up(repo::Repo& repo) = 0;
  // The same, once more, when the snapshot listing looks rolled back.
  virtual Result<void> catch_up_for_prune(repo::Repo& repo) = 0;
  // Settles a snapshot an interrupted backup left unsettled.
  virtual Result<void> settle_unsettled(repo::Repo& repo, control::Control& control) = 0;
  // The seconds the lease code found this computer's clock off by.
  virtual int64_t clock_correction(const repo::Repo& repo) = 0;
  // The system clock, whole unix seconds.
  virtual uint64_t now_unix() = 0;
  // An index rebuilt from every segment in storage, with their names.
  virtual Result<SideIndex> rebuild_index(repo::Repo& repo) = 0;
  // An empty index in a folder of its own, for the prune's new segments.
  virtual Result<SideIndex> side_index(repo::Repo& repo) = 0;
  // Puts `side` in place of the local index; control::Busy when the local
  // index cannot be had before `deadline` on the monotonic clock.
  virtual Result<void> adopt_side_index(repo::Repo& repo, SideIndex& side,
                                        std::chrono::nanoseconds deadline) = 0;
};

// The sharing code of this build.
Sharing& shared_by_computers();

}  // namespace ferrolune::retention
