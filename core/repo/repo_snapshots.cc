// Snapshots through the handle: listing with its cache, saving, the
// unsettled-snapshot note, the high seq and the known set.
#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "base/error_kinds.h"
#include "core/index/index_files.h"
#include "core/repo/repo.h"
#include "platform/host.h"

namespace ferrolune::repo {
namespace {

std::string_view last_part(std::string_view key) {
  // For "snapshots/ab" the slash is at 9, so the part from 10 on, "ab", is returned. The result is
  // a view into the key and lives no longer than it.
  size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// What one listing found: the readable snapshots, in key order, and the keys
// of those that were not.
struct Found {
  // Keyed by the last part of the object key; it becomes the new snapshot cache.
  std::map<std::string, Snapshot> by_name;
  std::vector<Snapshot> listed;
  std::set<std::string> unreadable;
};

// Stable: equal numbers keep the order they came in.
void by_seq(std::vector<Snapshot>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Snapshot& a, const Snapshot& b) { return a.seq < b.seq; });
}

}  // namespace

std::vector<Snapshot> Repo::cached_snapshots() const {
  std::vector<Snapshot> list;
  // The loop runs over a copy, so moving snapshots out of it leaves the cache whole.
  for (auto& [name, snapshot] : snapshot_cache_.copy()) list.push_back(std::move(snapshot));
  by_seq(list);
  return list;
}

// Lists storage and opens only what the cache lacks. Without use_cache every snapshot is fetched
// again, and the result still replaces the cache.
Result<std::vector<Snapshot>> Repo::snapshots(bool use_cache) {
  // Taken before the listing, so that add_known can tell whether the generation moved while
  // storage was being read.
  const uint64_t generation = snapshot_generation_.load();
  std::map<std::string, Snapshot> cached;
  if (use_cache) cached = snapshot_cache_.copy();
  std::vector<store::ObjectInfo> objects = FL_TRY(store_->list(kSnapshotsPrefix));

  Found found;
  std::vector<store::ObjectInfo> markers;
  for (store::ObjectInfo& info : objects) {
    if (is_marker_key(info.key)) {
      markers.push_back(std::move(info));
      continue;
    }
    if (!is_object_name(info.key)) continue;  // not ours
    std::string name(last_part(info.key));
    if (auto it = cached.find(name); it != cached.end()) {
      // The copy has to come before the move on the next line, which empties the cached entry.
      found.listed.push_back(it->second);
      found.by_name.emplace(std::move(name), std::move(it->second));
      continue;
    }
    auto sealed = store_->get(info.key);
    if (!sealed && is_gone(sealed.error())) continue;  // deleted since the listing
    // Any other failure ends the listing here, before the cache, the known set or the unreadable
    // keys are touched.
    if (!sealed) return fail(std::move(sealed).error());
    auto snapshot = open_snapshot(keys_, name, *sealed);
    if (!snapshot) {
      // One snapshot that doesn't open doesn't fail the listing. It stays out of the cache, so the
      // next listing tries it again.
      found.unreadable.insert(info.key);
      continue;
    }
    found.listed.push_back(*snapshot);
    found.by_name.emplace(std::move(name), std::move(*snapshot));
  }
  // Replaced as a whole, so snapshots that left storage leave the cache too.
  snapshot_cache_.set(std::move(found.by_name));
  std::vector<Snapshot>& result = found.listed;
  by_seq(result);

  // Comes before the high seq is raised, as a taken-back marker may lower it first: with 7 held, 6
  // the last one listed and 7 taken back, it drops to 6 and the raise below changes nothing.
  if (!markers.empty() && rollback(result)) FL_CHECK(explain_with_markers(markers, result));
  if (!result.empty()) raise_high_seq(result.back().seq);
  std::vector<std::string> ids;
  for (const Snapshot& s : result) ids.push_back(s.id);
  add_known(generation, ids);
  unreadable_snapshots_.set(std::move(found.unreadable));
  return std::move(result);
}

Result<void> Repo::explain_with_markers(const std::vector<store::ObjectInfo>& objects,
                                        const std::vector<Snapshot>& listed) {
  std::vector<Marker> markers = FL_TRY(read_markers(objects));
  // Holds views of the ids in `listed`, which must stay unchanged while this is in use.
  std::set<std::string_view> present;
  for (const Snapshot& s : listed) present.insert(s.id);
  std::vector<std::string> pruned_ids;
  for (const Marker& marker : markers) {
    if (auto* back = std::get_if<Marker::TakenBack>(&marker.value)) {
      // A snapshot that is still listed is not treated as taken back.
      if (present.contains(back->id)) continue;
      taken_back_.update([&](std::map<std::string, uint64_t>& taken) { taken[back->id] = back->seq; });
      forget_snapshots({back->id});
      lower_high_seq(back->seq);
    } else if (auto* pruned = std::get_if<Marker::Pruned>(&marker.value)) {
      for (const auto& [id, seq] : pruned->note->snapshots) pruned_ids.push_back(id);
    }
  }
  if (pruned_ids.empty()) return {};
  pruned_.update([&](std::set<std::string>& pruned) {
    pruned.insert(pruned_ids.begin(), pruned_ids.end());
  });
  forget_snapshots(pruned_ids);
  return {};
}

Result<void> Repo::save_named(const Snapshot& snapshot) {
  // The order matters: nothing is sent when the config is gone, and a failed put leaves the high
  // seq and the known set as they were.
  FL_CHECK(still_there());
  Bytes sealed = FL_TRY(seal_snapshot(keys_, snapshot));
  control::Control never_paused;
  FL_CHECK(store_->put(snapshot_key(snapshot.id), sealed, pack::Tier::Meta, never_paused));
  raise_high_seq(snapshot.seq);
  add_known(snapshot_generation_.load(), {snapshot.id});
  return {};
}

void Repo::add_known(uint64_t generation, const std::vector<std::string>& ids) {
  known_snapshots_.update([&](std::set<std::string>& known) {
    // Ids from a listing begun under an older generation are dropped, as they may be out of date
    // by now.
    if (snapshot_generation_.load() != generation) return;
    size_t before = known.size();
    known.insert(ids.begin(), ids.end());
    if (known.size() != before) save_known(known);
  });
}

void Repo::save_known(const std::set<std::string>& known) {
  std::string text;
  for (const std::string& id : known) text += id + "\n";
  (void)write_note(state_folder_, note::kKnownSnapshots, keys_, text);
}

void Repo::raise_high_seq(uint64_t seq) {
  high_seq_.update([&](uint64_t& high_seq) {
    // Only ever goes up here: with 7 held, 5 changes nothing, while 9 is kept and noted.
    if (high_seq >= seq) return;
    high_seq = seq;
    (void)write_note(state_folder_, note::kHighSeq, keys_, std::to_string(seq));
  });
}

void Repo::lower_high_seq(uint64_t seq) {
  high_seq_.update([&](uint64_t& high_seq) {
    // Steps back only from the very number held: 7 becomes 6, but 5 does nothing while 7 is held.
    // The zero test keeps seq - 1 from wrapping round.
    if (high_seq != seq || seq == 0) return;
    high_seq = seq - 1;
    (void)write_note(state_folder_, note::kHighSeq, keys_, std::to_string(seq - 1));
  });
}

std::vector<std::string> Repo::unreadable_snapshots() const {
  return unreadable_snapshots_.read([](const std::set<std::string>& keys) {
    return std::vector<std::string>(keys.begin(), keys.end());
  });
}

void Repo::expect_snapshot(const Snapshot& snapshot) {
  (void)write_note(state_folder_, note::kUnsettledSnapshot, keys_,
                   fmt::format("{} {}", snapshot.id, snapshot.seq));
}

void Repo::snapshot_settled() {
  (void)index::remove_if_any(state_folder_ / note::kUnsettledSnapshot);
}

std::optional<std::pair<std::string, uint64_t>> Repo::unsettled() const {
  std::string text = read_note(state_folder_, note::kUnsettledSnapshot, keys_);
  size_t space = text.find(' ');
  // The text is split at its first space, so "ab 12" gives "ab" and 12. Text with no space, empty
  // text included, or with a bad number means nothing is unsettled.
  if (space == std::string::npos) return std::nullopt;
  std::optional<uint64_t> seq = parse_decimal(std::string_view(text).substr(space + 1));
  if (!seq) return std::nullopt;
  return std::pair{text.substr(0, space), *seq};
}

// The note goes last, so a run cut short before that still finds the snapshot through unsettled().
void Repo::snapshot_absent(const std::string& id, uint64_t seq) {
  forget_snapshots({id});
  lower_high_seq(seq);
  snapshot_settled();
}

std::optional<Snapshot> Repo::latest_of(std::vector<Snapshot> list) const {
  if (list.empty()) return std::nullopt;
  // Expects the list in rising seq order. Searching from the end finds this computer's newest,
  // even if another's is newer: of an own 4 and a foreign 5, 4 is returned. With none of its own,
  // the last one is.
  auto own = std::find_if(list.rbegin(), list.rend(),
                          [&](const Snapshot& s) { return s.owner() == computer_id_; });
  return std::move(own != list.rend() ? *own : list.back());
}

Result<void> Repo::still_there() {
  // A listing that fails returns its own error; the message below is for one that succeeds but
  // finds no config.
  if (FL_TRY(store_->list(kConfigKey)).empty()) {
    return fail("this backup isn't where it was, so nothing was written. Is its drive connected?");
  }
  return {};
}

std::optional<std::pair<std::string, uint64_t>> Repo::uptime() const {
  return boot_and_uptime(platform::kBootIdFile, platform::system_clock());
}

}  // namespace ferrolune::repo
