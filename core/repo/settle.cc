#include "core/repo/settle.h"

#include <filesystem>
#include <system_error>

#include "core/repo/catch_up.h"
#include "core/repo/reach.h"

namespace ferrolune::repo {

namespace {

// Whether the listing holds exactly the segments the index was built from.
bool same_segments(const std::vector<store::ObjectInfo>& listed,
                   const index::SeenSegments& built_from) {
  if (listed.size() != built_from.names().size()) return false;
  for (const store::ObjectInfo& info : listed) {
    if (!built_from.names().contains(std::string(repo::segment_name(info.key)))) return false;
  }
  return true;
}

}  // namespace

Result<bool> settle_unsettled(repo::Repo& repo, lease::Lease& lease, const KeepGoing& keep_going) {
  std::optional<std::pair<std::string, uint64_t>> note = repo.unsettled();
  if (!note) return true;
  for (;;) {
    if (lease.lapsed()) FL_CHECK(lease.renew());
    std::vector<repo::Snapshot> listed = FL_TRY(repo.snapshots(false));
    const repo::Snapshot* snapshot = nullptr;
    for (const repo::Snapshot& s : listed) {
      if (s.id == note->first) snapshot = &s;
    }
    if (!snapshot) {
      repo.snapshot_absent(note->first, note->second);
      return false;
    }
    repo::SideIndex fresh = FL_TRY(repo.rebuild_index(keep_going));
    const bool short_of_blobs = FL_TRY(reach::is_short(
        repo, fresh.index(), *snapshot, [&](const Id16&) { return keep_going(); }));
    if (lease.lapsed()) continue;  // judged under a lease that ran late: again
    if (!short_of_blobs) {
      // A note that stays is found whole again next time.
      repo.snapshot_settled();
      return true;
    }
    std::vector<store::ObjectInfo> segments = FL_TRY(repo.store()->list("index/"));
    if (!same_segments(segments, fresh.seen())) continue;  // a segment came or went
    FL_CHECK(repo.take_back_snapshot(*snapshot));
    return false;
  }
}

}  // namespace ferrolune::repo
