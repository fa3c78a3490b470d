#include "core/upkeep/prune.h"

#include <fmt/format.h>

#include "base/error_kinds.h"
#include "base/plural.h"
#include "base/saturating.h"
#include "core/index/segment_object.h"
#include "core/repo/unsaved_packs.h"
#include "core/store/local.h"
#include "core/upkeep/guards.h"
#include "core/upkeep/prune_plan.h"

namespace ferrolune::retention {
namespace {

constexpr auto kAdoptWithin = std::chrono::seconds(5);

uint64_t corrected(uint64_t wall, int64_t correction) {
  if (correction >= 0) {
    return add_saturating(wall, static_cast<uint64_t>(correction));
  }
  const uint64_t c = uint64_t(-(correction + 1)) + 1;
  return wall > c ? wall - c : 0;
}

// The newest kept snapshot of each computer (largest seq, the first met on
// a tie), and the other kept ones, in list order.
std::pair<std::vector<repo::Snapshot>, std::vector<repo::Snapshot>> split_newest(
    const std::vector<repo::Snapshot>& kept) {
  std::map<std::string, size_t> newest;
  for (size_t i = 0; i < kept.size(); ++i) {
    auto [it, fresh] = newest.emplace(kept[i].owner(), i);
    if (!fresh && kept[i].seq > kept[it->second].seq) it->second = i;
  }
  std::set<size_t> first;
  for (const auto& [owner, i] : newest) first.insert(i);
  std::pair<std::vector<repo::Snapshot>, std::vector<repo::Snapshot>> out;
  for (size_t i = 0; i < kept.size(); ++i)
    (first.contains(i) ? out.first : out.second).push_back(kept[i]);
  return out;
}

class Prune {
 public:
  Prune(repo::Repo& repo, const Retention& policy, std::optional<ColdMove> cold,
        control::Control& control, Sharing& sharing, upkeep::JobProgress& progress)
      : repo_(repo), policy_(policy), cold_(cold), control_(control), sharing_(sharing),
        progress_(progress) {}

  Result<PruneReport> run() {
    FL_CHECK(start());
    // Writes cut short anywhere, by any computer, leave temporaries that no
    // later write may come to replace; the prune is the one job that visits
    // the whole store, and holds its lease while it does.
    store::local::remove_stale_temporaries(*repo_.store());
    FL_CHECK(look());
    if (snapshots_.empty() && unsaved_.empty()) return report_;
    FL_CHECK(decide_all());
    FL_CHECK(rewrite());
    FL_CHECK(destroy());
    // Every pack is judged by the walk from here on, or was given back.
    repo::forget_unsaved_packs(repo_);
    return report_;
  }

 private:
  reach::KeepFresh keep_fresh() {
    return [this] { lease_->keep(); };
  }

  // Steps up to the lease: nothing is read yet.
  repo::Check stop_check() {
    return [this]() -> Result<void> {
      if (!control_.running()) return fail(control::Stopped{});
      return {};
    };
  }

  Result<void> start() {
    if (!repo_.work_lock_free()) return fail(control::Busy{});
    if (!control_.running()) return fail(control::Stopped{});
    lease_ = FL_TRY(sharing_.take_lease(repo_));
    return {};
  }

  // Catching up, the snapshots and the guards.
  Result<void> look() {
    FL_CHECK(repo_.send_held_segments());
    FL_CHECK(sharing_.catch_up_for_prune(repo_, stop_check()));
    FL_CHECK(sharing_.settle_unsettled(repo_, *lease_, control_));
    snapshots_ = FL_TRY(repo_.snapshots(false));
    if (repo_.rollback(snapshots_)) {
      FL_CHECK(sharing_.catch_up_for_prune(repo_, stop_check()));
      snapshots_ = FL_TRY(repo_.snapshots(false));
    }
    FL_CHECK(guard_rollback(repo_, snapshots_));
    FL_CHECK(guard_unreadable(repo_));
    // With no snapshot in storage nothing tells a live blob from a dead
    // one. Indexed packs are then what failed passes left, which the next
    // pass takes up instead of storing again, or all that remains of
    // snapshots storage lost before this computer saw any. Only those that
    // failed passes of this computer noted go: on a disk they filled, the
    // next pass has no room for anything else. The rest stay as they are.
    // (Snapshots this computer saw and storage lost still stop it above, as
    // a rollback.)
    if (snapshots_.empty()) {
      unsaved_ = repo::unsaved_packs(repo_);
      if (unsaved_.empty()) return {};
    }
    const uint64_t wall = sharing_.now_unix(repo_);
    now_ = corrected(wall, sharing_.clock_correction(repo_));
    FL_CHECK(guard_clock(*repo_.store(), static_cast<int64_t>(std::min<uint64_t>(now_, INT64_MAX)),
                         wall));
    side_.emplace(FL_TRY(sharing_.rebuild_index(repo_, stop_check())));
    const auto& read = side_->seen().names();
    old_segments_.assign(read.begin(), read.end());
    std::sort(old_segments_.begin(), old_segments_.end());
    Split split = split_future(snapshots_, now_);
    keep_ = policy_.keep_past(split.judged, now_, repo_.former_computers());
    keep_.insert(split.future.begin(), split.future.end());
    // With nothing to judge, the judgment and its note stay as they were.
    if (!snapshots_.empty()) FL_CHECK(guard_judgment(repo_, policy_, split.judged, keep_, now_));
    for (const repo::Snapshot& s : snapshots_) (keep_.contains(s.id) ? kept_ : doomed_).push_back(s);
    report_.snapshots_removed = doomed_.size();
    return {};
  }

  Result<void> decide_all() {
    const index::Index& side = side_->index();
    if (snapshots_.empty()) {
      marks_ = all_but_unsaved(side);
    } else if (cold_) {
      auto [newest, others] = split_newest(kept_);
      marks_ = FL_TRY(reach::mark_live_split(side, newest, others, cold_->min_file_size,
                                             control_, keep_fresh(), repo_, side));
    } else {
      marks_ = FL_TRY(reach::mark_live(repo_, side, kept_, control_, keep_fresh()));
    }
    if (!marks_.missing.empty()) {
      return fail(DataGone{fmt::format(
          "{} that snapshots need {} in any index segment, so nothing was pruned",
          plural::count(marks_.missing.size(), "blob", "blobs"),
          plural::agree(marks_.missing.size(), "isn't", "aren't"))});
    }
    std::vector<store::ObjectInfo> listing;
    if (!kept_.empty() || !unsaved_.empty()) {
      listing = FL_TRY(repo_.list_packs());
      strays_ = stray_packs(repo_, side, listing, sharing_.now_unix(repo_),
                            kept_.empty() ? &unsaved_ : nullptr);
    }
    std::unordered_map<Id16, int64_t, IdHash> stored;
    for (const store::ObjectInfo& info : listing) {
      const std::optional<Id16> id = store::pack_id_from_key(info.key);
      if (!id) continue;
      sizes_[*id] = info.size;
      if (cold_ && info.key.starts_with("packs/hot/") && info.modified) stored[*id] = *info.modified;
    }
    plan_ = decide(side, count_packs(side, marks_), cold_, stored, sizes_, now_);
    report_.more_for_cold = plan_.more_for_cold;
    gather_records(side, marks_, plan_.chosen);
    count_work();
    return {};
  }

  // With no snapshot, every record counts as live but those of the packs
  // failed passes of this computer noted: only those packs end up dead.
  reach::Marks all_but_unsaved(const index::Index& side) const {
    std::set<uint32_t> unsaved;
    for (size_t n = 0; n < side.pack_count(); ++n) {
      const auto info = side.pack(static_cast<uint32_t>(n));
      if (info && unsaved_.contains(info->id)) unsaved.insert(static_cast<uint32_t>(n));
    }
    reach::Marks marks;
    side.each([&](const Id16& id, const index::Loc& loc) {
      if (!unsaved.contains(loc.pack)) marks.trees.insert(id);
    });
    return marks;
  }

  // The packs to rewrite and those to delete outright are the prune's work;
  // a rewritten pack counts once, when repacking is done with it, and not
  // again when it is deleted.
  void count_work() {
    outright_ = plan_.delete_list.size();
    uint64_t bytes = 0;
    for (const auto& [n, sparse] : plan_.chosen) bytes += stored_size(sparse.pack, 0);
    for (const Doomed& d : plan_.delete_list) bytes += stored_size(d.id, d.size);
    for (const store::ObjectInfo& due : strays_.due) bytes += due.size;
    progress_.set_totals(plan_.chosen.size() + outright_ + strays_.due.size(), bytes);
  }

  uint64_t stored_size(const Id16& pack, uint64_t otherwise) const {
    auto it = sizes_.find(pack);
    return it == sizes_.end() ? otherwise : it->second;
  }

  // New packs and new segments; undone when anything fails.
  Result<void> rewrite() {
    auto done = write_new();
    if (!done) {
      undo_repack(repo_, *lease_, writer_ ? writer_->names() : std::vector<std::string>{},
                  written_);
      return fail(std::move(done).error());
    }
    for (uint32_t n : replaced_) {
      const Sparse& s = plan_.chosen.at(n);
      plan_.delete_list.push_back({s.tier, s.pack, s.dead});
      ++report_.packs_rewritten;
      if (s.to_cold) {
        ++report_.packs_moved_cold;
        report_.stored_bytes_to_cold += s.big;
      }
    }
    return {};
  }

  Result<void> write_new() {
    fresh_.emplace(FL_TRY(sharing_.side_index(repo_)));
    const Copied copied = [this](const Sparse& s) { progress_.done(1, stored_size(s.pack, 0)); };
    replaced_ = FL_TRY(repack(repo_, side_->index(), marks_, plan_.chosen, written_, control_,
                              *lease_, copied));
    writer_.emplace(repo_, fresh_->index(), &fresh_->seen(), [this]() -> Result<void> {
      if (!control_.running()) return fail(control::Stopped{});
      lease_->keep();
      return {};
    }, sizes_);
    FL_CHECK(write_segments(written_, plan_.dead, replaced_, side_->index(), marks_, *writer_,
                            control_, *lease_));
    new_segments_ = writer_->names();
    // The new segments must be in storage before any old one goes.
    return repo_.send_held_segments();
  }

  Result<void> destroy() {
    recheck_.emplace(Recheck{repo_, *lease_, {}, {}, false});
    recheck_->segments.insert(old_segments_.begin(), old_segments_.end());
    recheck_->segments.insert(new_segments_.begin(), new_segments_.end());
    for (const repo::Snapshot& s : snapshots_) recheck_->snapshots.insert(s.id);
    FL_CHECK(renew_and_recheck(*recheck_));
    if (!FL_TRY(snapshots_unchanged(*repo_.store(), recheck_->snapshots)))
      return fail(control::Busy{});

    repo::PruneNote note;
    for (const repo::Snapshot& s : doomed_) note.snapshots.emplace_back(s.id, s.seq);
    note.segments = old_segments_;
    FL_CHECK(repo_.leave_prune_note(note));
    write_stray_note(repo_, plan_.delete_list, strays_);

    FL_CHECK(delete_snapshots_and_segments());
    FL_CHECK(delete_packs());
    return {};
  }

  Result<void> delete_snapshots_and_segments() {
    std::vector<std::string> ids;
    for (const repo::Snapshot& s : doomed_) ids.push_back(s.id);
    std::atomic<uint64_t> removed{0};
    auto recheck = [this] { return renew_and_recheck(*recheck_); };
    const std::vector<std::string>& old = old_segments_;
    if (auto r = repo_.forget_named(ids, recheck, removed); !r) {
      if (removed > 0) resegment_after_failure(old);
      return r;
    }
    auto adopted = sharing_.adopt_side_index(repo_, *fresh_,
                                             repo_.clock().monotonic() + kAdoptWithin);
    if (!adopted && !adopted.error().has<control::Busy>()) {
      if (removed > 0) resegment_after_failure(old);
      return adopted;
    }
    for (size_t i = 0; i < old.size(); ++i) {
      auto r = renew_and_recheck(*recheck_);
      if (!r) {
        if (removed > 0 || i > 0) resegment_after_failure({old.begin() + i, old.end()});
        return r;
      }
      r = repo_.store()->remove(index::segment_key(old[i]));
      if (!r) {
        resegment_after_failure({old.begin() + i, old.end()});
        return r;
      }
      recheck_->segments.erase(old[i]);
    }
    if (auto r = renew_and_recheck(*recheck_); !r) {
      resegment_after_failure({});
      return r;
    }
    // The local index still lists the old packs: deleting them now would
    // leave it pointing at nothing.
    if (!adopted) return adopted;
    return {};
  }

  Result<void> delete_packs() {
    for (size_t i = 0; i < plan_.delete_list.size(); ++i) {
      const Doomed& d = plan_.delete_list[i];
      FL_CHECK(before_delete());
      FL_CHECK(repo_.store()->remove(store::pack_key(d.tier, d.id)));
      repo_.drop_cached_pack(d.id);
      ++report_.packs_deleted;
      report_.stored_bytes_freed += d.size;
      if (i < outright_) progress_.done(1, stored_size(d.id, d.size));
    }
    for (const store::ObjectInfo& due : strays_.due) {
      FL_CHECK(before_delete());
      FL_CHECK(repo_.store()->remove(due.key));
      ++report_.packs_deleted;
      report_.stored_bytes_freed += due.size;
      progress_.done(1, due.size);
    }
    return {};
  }

  Result<void> before_delete() {
    if (!control_.running()) return fail(control::Stopped{});
    lease_->keep();
    return renew_and_recheck(*recheck_);
  }

  // After a failure among the deletions of snapshots and segments: segments
  // describing every live record go out again, so that what survives stays
  // indexed, and the old segments still there are deleted unless another
  // computer was seen removing segments. Failures here are dropped; the
  // prune returns the error that brought it here.
  void resegment_after_failure(const std::vector<std::string>& old) {
    auto fresh = sharing_.side_index(repo_);
    if (!fresh) return;
    SegmentWriter writer(repo_, fresh->index(), &fresh->seen(), [this]() -> Result<void> {
      lease_->keep();
      return {};
    }, sizes_);
    if (!write_segments(written_, plan_.dead, {}, side_->index(), marks_, writer, control_, *lease_)
             .has_value() &&
        writer.names().empty())
      return;
    if (!repo_.send_held_segments() || recheck_->changed) return;
    auto listed = listed_segments(*repo_.store());
    if (!listed) return;
    for (const std::string& name : old)
      if (listed->contains(name)) (void)repo_.store()->remove(index::segment_key(name));
  }

  repo::Repo& repo_;
  const Retention& policy_;
  const std::optional<ColdMove> cold_;
  control::Control& control_;
  Sharing& sharing_;
  upkeep::JobProgress& progress_;

  std::unique_ptr<PruneLease> lease_;
  std::vector<repo::Snapshot> snapshots_, kept_, doomed_;
  std::set<std::string> keep_;
  std::set<Id16> unsaved_;  // given back when storage holds no snapshot
  uint64_t now_ = 0;
  std::optional<repo::SideIndex> side_, fresh_;
  std::vector<std::string> old_segments_, new_segments_;
  reach::Marks marks_;
  Strays strays_;
  std::unordered_map<Id16, uint64_t, IdHash> sizes_;
  Plan plan_;
  size_t outright_ = 0;  // the first packs of the delete list: dead, not rewritten
  std::vector<index::SegmentPack> written_;
  std::set<uint32_t> replaced_;
  std::optional<SegmentWriter> writer_;
  std::optional<Recheck> recheck_;
  PruneReport report_;
};

}  // namespace

Result<PruneReport> prune_with(repo::Repo& repo, const Retention& policy,
                               std::optional<ColdMove> cold, control::Control& control,
                               Sharing& sharing, upkeep::JobProgress* progress) {
  std::atomic<bool>& flag = sharing.pruning(repo);
  if (flag.exchange(true)) return fail(control::Busy{});
  upkeep::JobProgress unwatched;
  Result<PruneReport> report =
      Prune(repo, policy, cold, control, sharing, progress ? *progress : unwatched).run();
  flag.store(false);
  return report;
}

Result<PruneReport> prune(repo::Repo& repo, const Retention& policy, std::optional<ColdMove> cold,
                          control::Control& control, upkeep::JobProgress* progress) {
  Sharing sharing;
  return prune_with(repo, policy, cold, control, sharing, progress);
}

}  // namespace ferrolune::retention
