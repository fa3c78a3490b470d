// The prune's guards: it decides what to delete from what storage lists and
// what this computer's clock says, and trusts neither blindly. Each guard
// stops the prune, before anything is deleted or rewritten, with a plain
// explanation and the command that accepts the situation:
//
//   guard_rollback    storage shows less than this computer has seen (an
//                     empty listing is judged by the prune itself, which
//                     then changes nothing)
//   guard_unreadable  a snapshot object does not open (what it needs could
//                     look dead)
//   guard_clock       this computer's and storage's clocks are more than a
//                     day apart
//   split_future      snapshots dated more than an hour ahead are set aside:
//                     kept, never judged
//   guard_judgment    the policy would let go of snapshots it could not have
//                     let go of since the last judgment that passed, by the
//                     time this computer can vouch for (the note
//                     retention-judged, moved forward only by a pass)
//
// undo_repack takes back what a failed repacking wrote, as far as the lease
// allows.
//
// Thread-safety: used from the prune's own thread.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/index/segment_pack.h"
#include "core/repo/repo.h"
#include "core/upkeep/prune_lease.h"
#include "core/upkeep/retention.h"

namespace ferrolune::retention {

inline constexpr std::string_view kJudgedNote = repo::note::kRetentionJudged;
inline constexpr uint64_t kFutureSlack = 3'600;

Result<void> guard_rollback(const repo::Repo& repo, std::span<const repo::Snapshot> list);
Result<void> guard_unreadable(const repo::Repo& repo);
// `now` is the prune's clock, `wall` the system clock uncorrected.
Result<void> guard_clock(store::Store& store, int64_t now, uint64_t wall);

struct Split {
  std::vector<repo::Snapshot> judged;  // in the order given
  std::set<std::string> future;
};
Split split_future(std::span<const repo::Snapshot> list, uint64_t now);

Result<void> guard_judgment(const repo::Repo& repo, const Retention& policy,
                            std::span<const repo::Snapshot> judged,
                            const std::set<std::string>& keep, uint64_t now);

// Discards the held copies of the new segments, leaves a prune note for
// them (other computers may have read them), then deletes them and the new
// packs while the lease is fresh.
void undo_repack(repo::Repo& repo, const PruneLease& lease,
                 const std::vector<std::string>& segments,
                 const std::vector<index::SegmentPack>& packs);

}  // namespace ferrolune::retention
