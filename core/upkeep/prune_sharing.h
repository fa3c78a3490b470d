// What the prune needs from the code that lets several computers share one
// backup: the handle's pruning flag, the prune's lease, catching up with
// storage's index, settling a snapshot an interrupted backup left
// unsettled, rebuilding an index from every segment, and adopting a rebuilt
// index into the local one. Each step has its real form here; the class is
// open so that tests can drive the prune against a stand-in.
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
#include "core/repo/repo.h"
#include "core/repo/side_index.h"
#include "core/upkeep/prune_lease.h"

namespace ferrolune::retention {

class Sharing {
 public:
  virtual ~Sharing() = default;
  // Set while a prune runs in this handle; backups wait while it is set.
  virtual std::atomic<bool>& pruning(repo::Repo& repo);
  virtual Result<std::unique_ptr<PruneLease>> take_lease(repo::Repo& repo);
  // Brings the local index in line with storage's segments, explaining
  // segments that have gone or failing; control::Busy rather than waiting.
  virtual Result<void> catch_up_for_prune(repo::Repo& repo, const repo::Check& check);
  // Settles a snapshot an interrupted backup left unsettled, under the
  // prune's lease, so that one storage holds whole is judged with the rest
  // and one short of blobs is taken back rather than stopping the prune; an
  // error stops the prune before it judges anything.
  virtual Result<void> settle_unsettled(repo::Repo& repo, PruneLease& lease,
                                        control::Control& control);
  // The system clock, whole unix seconds, and the seconds the prune's clock
  // is set off from it.
  virtual uint64_t now_unix(const repo::Repo& repo);
  virtual int64_t clock_correction(const repo::Repo& repo);
  // An index rebuilt from every segment in storage; its seen list names them.
  virtual Result<repo::SideIndex> rebuild_index(repo::Repo& repo, const repo::Check& check);
  // An empty index in a folder of its own, for the prune's new segments.
  virtual Result<repo::SideIndex> side_index(repo::Repo& repo);
  // Puts `side` in place of the local index; control::Busy when the local
  // index cannot be had before `deadline` on the monotonic clock.
  virtual Result<void> adopt_side_index(repo::Repo& repo, repo::SideIndex& side,
                                        std::chrono::nanoseconds deadline);
};

// The repository's lease as the prune uses it.
std::unique_ptr<PruneLease> prune_lease(repo::Repo& repo, std::unique_ptr<lease::Lease> lease);

}  // namespace ferrolune::retention
