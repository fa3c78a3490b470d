// Snapshots leaving storage: markers left first (taking back, prune notes),
// reading markers once per handle, and forgetting snapshots in this
// computer's own records.
#include "base/error_kinds.h"
#include "base/random.h"
#include "core/repo/repo.h"

namespace ferrolune::repo {

Result<void> Repo::take_back_snapshot(const Snapshot& snapshot) {
  control::Control never_paused;
  auto left =
      store_->put(marker_key(snapshot.id), seal_taken_back(keys_, snapshot.id, snapshot.seq),
                  pack::Tier::Meta, never_paused);
  // Storage that refuses new objects must not keep a snapshot that needs data
  // the index lacks: it goes without its marker.
  if (!left && !store::find_refused(left.error())) return left;
  lower_high_seq(snapshot.seq);
  forget_snapshots({snapshot.id});
  auto deleted = store_->remove(snapshot_key(snapshot.id));
  // A listing that ran meanwhile may have added it back.
  forget_snapshots({snapshot.id});
  // Without the delete, the unsettled note stays for the next settling.
  FL_CHECK(deleted);
  snapshot_absent(snapshot.id, snapshot.seq);
  return {};
}

Result<void> Repo::leave_prune_note(const PruneNote& note) {
  std::string key = marker_key(random::new_name());
  Bytes sealed = FL_TRY(seal_prune_note(keys_, note));
  control::Control never_paused;
  FL_CHECK(store_->put(key, sealed, pack::Tier::Meta, never_paused));
  // This computer never needs to fetch its own note.
  Marker own{Marker::Pruned{std::make_shared<const PruneNote>(note)}};
  markers_.update([&](std::map<std::string, Marker>& markers) {
    markers.insert_or_assign(std::move(key), std::move(own));
  });
  return {};
}

Result<std::vector<Marker>> Repo::read_markers(const std::vector<store::ObjectInfo>& listed) {
  std::vector<Marker> out;
  for (const store::ObjectInfo& info : listed) {
    std::optional<Marker> known =
        markers_.read([&](const std::map<std::string, Marker>& markers) -> std::optional<Marker> {
          if (auto it = markers.find(info.key); it != markers.end()) return it->second;
          return std::nullopt;
        });
    if (known) {
      out.push_back(std::move(*known));
      continue;
    }
    auto sealed = store_->get(info.key);
    if (!sealed && is_gone(sealed.error())) continue;  // deleted since the listing
    if (!sealed) return fail(std::move(sealed).error());
    Marker marker = read_marker(keys_, *sealed);
    markers_.update(
        [&](std::map<std::string, Marker>& markers) { markers.insert_or_assign(info.key, marker); });
    out.push_back(std::move(marker));
  }
  return out;
}

void Repo::forget_snapshots(const std::vector<std::string>& ids) {
  known_snapshots_.update([&](std::set<std::string>& known) {
    ++snapshot_generation_;
    for (const std::string& id : ids) known.erase(id);
    save_known(known);
  });
}

Result<void> Repo::forget_named(const std::vector<std::string>& ids, const Recheck& recheck,
                                std::atomic<uint64_t>& removed) {
  forget_snapshots(ids);
  Result<void> outcome;
  for (const std::string& id : ids) {
    outcome = recheck();
    if (!outcome) break;
    outcome = store_->remove(snapshot_key(id));
    if (!outcome) break;
    // Counted once it is gone, so that a failed delete never reports as done.
    ++removed;
  }
  forget_snapshots(ids);
  return outcome;
}

}  // namespace ferrolune::repo
