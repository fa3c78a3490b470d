// Catching up with storage: folding index segments that other computers
// wrote into the local index, accounting for segments that went, syncing at
// opening, and holding the backup for a pass.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/error_kinds.h"
#include "core/index/segment_object.h"
#include "core/repo/catch_up.h"
#include "core/repo/lease.h"
#include "core/repo/repo.h"

namespace ferrolune::repo {

namespace {

using std::chrono::milliseconds;

// Removes the seen list's file and empties the list; the caller holds the
// list's lock.
Result<void> forget_seen(index::SeenSegments& seen) {
  FL_CHECK(index::remove_if_any(seen.file()));
  seen = index::SeenSegments::load(seen.file());
  return {};
}

// The entries of a pack whose pack is rotten that no readable pack in
// `index` holds already.
index::SegmentPack only_unheld(const index::Index& index, index::SegmentPack pack) {
  std::erase_if(pack.entries, [&](const pack::PackEntry& e) {
    std::optional<index::Loc> at = index.get(e.id);
    if (!at) return false;
    std::optional<index::PackInfo> holder = index.pack(at->pack);
    return !(holder && holder->id == pack.id);
  });
  return pack;
}

}  // namespace

Result<std::vector<store::ObjectInfo>> Repo::list_segments() {
  std::vector<store::ObjectInfo> listed = FL_TRY(store_->list(index::kSegmentPrefix));
  std::erase_if(listed, [](const store::ObjectInfo& info) { return !is_object_name(info.key); });
  return listed;
}

bool Repo::any_unreadable_segment() const {
  return unreadable_.read([](const std::set<std::string>& keys) {
    return std::ranges::any_of(
        keys, [](const std::string& key) { return key.starts_with(index::kSegmentPrefix); });
  });
}

Result<void> Repo::fold_listed(index::Index& index, const std::vector<store::ObjectInfo>& listed,
                               index::SeenSegments& seen, bool read_all, const Check& check) {
  std::vector<const store::ObjectInfo*> picked;
  for (const store::ObjectInfo& info : listed) {
    if (read_all || !seen.names().contains(std::string(segment_name(info.key)))) {
      picked.push_back(&info);
    }
  }
  clear_unreadable();
  if (picked.empty()) return {};

  std::unordered_set<Id16, IdHash> stored;
  for (const store::ObjectInfo& info : FL_TRY(list_packs())) {
    if (auto id = store::pack_id_from_key(info.key)) stored.insert(*id);
  }
  const std::set<Id16> rotten = rotten_.copy();
  std::vector<index::SegmentPack> deferred;
  for (const store::ObjectInfo* info : picked) {
    FL_CHECK(check());
    auto sealed = store_->get(info->key);
    if (!sealed) {
      const store::Refused* refused = store::find_refused(sealed.error());
      if (refused && refused->status == 404) continue;  // deleted since the listing
      return fail(std::move(sealed).error());
    }
    auto packs = index::open_segment(keys_, *sealed);
    if (!packs) {
      // Stays unseen, so every later catch-up tries it again.
      add_unreadable(info->key);
      continue;
    }
    for (index::SegmentPack& pack : *packs) {
      if (!stored.contains(pack.id)) continue;
      if (rotten.contains(pack.id)) {
        deferred.push_back(std::move(pack));
        continue;
      }
      FL_CHECK(index.add_pack(pack, read_all));
    }
    FL_CHECK(index.commit());
    std::string name(segment_name(info->key));
    if (!seen.names().contains(name)) FL_CHECK(seen.add(name));
  }
  // Last, so that a blob a readable pack also holds is never placed in a
  // rotten one.
  for (index::SegmentPack& pack : deferred) {
    FL_CHECK(index.add_pack(only_unheld(index, std::move(pack)), read_all));
  }
  return index.commit();
}

Result<void> Repo::account_for(const std::vector<std::string>& gone) {
  std::vector<store::ObjectInfo> markers = FL_TRY(store_->list(kSnapshotsPrefix));
  std::erase_if(markers, [](const store::ObjectInfo& info) {
    return !info.key.ends_with(kMarkerSuffix);
  });
  std::set<std::string> explained;
  for (const Marker& marker : FL_TRY(read_markers(markers))) {
    if (auto* pruned = std::get_if<Marker::Pruned>(&marker.value)) {
      explained.insert(pruned->note->segments.begin(), pruned->note->segments.end());
    }
  }
  return vanished_segments_.update([&](std::set<std::string>& vanished) -> Result<void> {
    size_t before = vanished.size();
    for (const std::string& name : gone) {
      if (!explained.contains(name)) vanished.insert(name);
    }
    if (vanished.size() == before) return {};
    return write_note(state_folder_, note::kVanishedSegments, keys_, join_names(vanished));
  });
}

Result<void> Repo::sync_index() {
  std::vector<store::ObjectInfo> listed = FL_TRY(list_segments());
  return seen_.update([&](index::SeenSegments& seen) -> Result<void> {
    std::vector<std::string> gone = gone_from(listed, seen.names());
    if (!gone.empty()) {
      // Blobs may have moved with what went: the index starts afresh.
      FL_CHECK(account_for(gone));
      FL_CHECK(index_->clear());
      FL_CHECK(forget_seen(seen));
    }
    return fold_listed(*index_, listed, seen, false, kNeverStop);
  });
}

Result<void> Repo::restate_index() {
  std::vector<store::ObjectInfo> listed = FL_TRY(list_segments());
  return seen_.update([&](index::SeenSegments& seen) {
    return fold_listed(*index_, listed, seen, true, kNeverStop);
  });
}

Result<bool> Repo::compacted_since() {
  std::vector<store::ObjectInfo> listed = FL_TRY(list_segments());
  return seen_.read(
      [&](const index::SeenSegments& seen) { return !gone_from(listed, seen.names()).empty(); });
}

Result<void> Repo::catch_up_with(const Check& check) {
  return catch_up(check, Waiting{clock_->monotonic() + kCatchUpWait, kCatchUpStep});
}

Result<void> Repo::catch_up_for_prune(const Check& check) {
  return catch_up(check, std::nullopt);
}

Result<void> Repo::catch_up(const Check& check, std::optional<Waiting> waiting) {
  std::vector<store::ObjectInfo> listed = FL_TRY(list_segments());
  std::vector<std::string> gone;
  std::optional<Result<void>> folded =
      seen_.update([&](index::SeenSegments& seen) -> std::optional<Result<void>> {
        gone = gone_from(listed, seen.names());
        if (gone.empty()) return fold_listed(*index_, listed, seen, false, kNeverStop);
        return std::nullopt;
      });
  if (folded) return std::move(*folded);
  FL_CHECK(account_for(gone));
  // Nothing is rebuilt while other work holds the backup; the rebuild
  // itself then runs without the lock.
  FL_CHECK(wait_for([&] { return work_lock_free(); }, &check, waiting));
  SideIndex side = FL_TRY(rebuild_index(check));
  FL_CHECK(side.index().merge());
  return adopt(side, &check, waiting);
}

bool Repo::work_lock_free() const {
  if (!work_lock_.try_lock()) return false;
  work_lock_.unlock();
  return true;
}

Result<void> Repo::adopt_side_index(SideIndex& side, std::chrono::nanoseconds deadline) {
  FL_CHECK(side.index().merge());
  return adopt(side, nullptr, Waiting{deadline, kAdoptStep});
}

Result<void> Repo::wait_for(const std::function<bool()>& attempt, const Check* check,
                            std::optional<Waiting> waiting) {
  for (;;) {
    if (attempt()) return {};
    if (check) FL_CHECK((*check)());
    if (!waiting || clock_->monotonic() >= waiting->deadline) return fail(control::Busy{});
    sleeper_->sleep(waiting->step);
  }
}

Result<void> Repo::adopt(SideIndex& side, const Check* check, std::optional<Waiting> waiting) {
  // Both locks are only tried, the work lock first; the adoption runs while
  // both are held.
  std::optional<Result<void>> adopted;
  FL_CHECK(wait_for(
      [&] {
        if (!work_lock_.try_lock()) return false;
        WriterLock work(work_lock_, std::adopt_lock);
        // The try below runs this with the work lock still held.
        adopted = seen_.try_update([&](index::SeenSegments& seen) FL_REQUIRES(work_lock_) {
          return adopt_into(seen, side);
        });
        return adopted.has_value();
      },
      check, waiting));
  return std::move(*adopted);
}

Result<void> Repo::adopt_into(index::SeenSegments& seen, SideIndex& side) {
  if (auto adopted = index_->adopt(side.index()); !adopted) {
    // The next catch-up reads every segment into whatever the index holds.
    FL_CHECK(forget_seen(seen));
    return adopted;
  }
  return seen.adopt(side.seen());
}

Result<BackupHold> Repo::hold_for_backup(control::Control& control) {
  Check checkpoint = [&control] { return control.checkpoint(); };
  for (;;) {
    if (!prune_running_.load()) {
      std::unique_ptr<lease::Lease> lease =
          FL_TRY(lease::Lease::take(*this, lease::Work::Backup));
      // A failure below lets the lease go, which deletes it.
      FL_CHECK(send_held_segments());
      FL_CHECK(catch_up_with(checkpoint));
      std::shared_lock hold(work_lock_);
      if (!prune_running_.load()) return BackupHold{std::move(lease), std::move(hold)};
      // A prune began meanwhile: the hold and the lease go at the end of
      // this block, and the pass waits for the prune to end.
    }
    FL_CHECK(control.checkpoint());
    sleeper_->sleep(kPruneWaitStep);
  }
}

}  // namespace ferrolune::repo
