// Rebuilding the local index from storage: every listed segment read into a
// side index, completed from the packs' own entry tables when a segment
// does not open.
#include "core/index/segment_object.h"
#include "core/repo/pack_tails.h"
#include "core/repo/repo.h"

namespace ferrolune::repo {

namespace {

constexpr std::string_view kColdPacks = "packs/cold/";
constexpr std::string_view kMetaPacks = "packs/meta/";

// The entry table of one listed pack, from its tail (or, when the table
// reaches further back, the whole pack); none when any step fails.
std::optional<std::vector<pack::PackEntry>> table_of(store::Store& store, const keys::Keys& keys,
                                                     const store::ObjectInfo& info,
                                                     const Id16& id) {
  uint64_t size = info.size;
  auto tail = read_blocks(store, info.key, size - kPackUnit, kPackUnit);
  if (!tail) return std::nullopt;
  auto spot = locate_table(keys, id, size, *tail);
  if (!spot) return std::nullopt;
  Bytes whole;
  if (spot->start < size - kPackUnit) {
    auto read = read_blocks(store, info.key, 0, size);
    if (!read) return std::nullopt;
    whole = std::move(*read);
  }
  auto entries = open_table_in(keys, id, size, whole.empty() ? *tail : whole, *spot);
  if (!entries) return std::nullopt;
  return std::move(*entries);
}

// The entries of `pack` that `index` now places in a rotten pack.
index::SegmentPack placed_in_rotten(const index::Index& index, const std::set<Id16>& rotten,
                                    index::SegmentPack pack) {
  std::erase_if(pack.entries, [&](const pack::PackEntry& e) {
    std::optional<index::Loc> at = index.get(e.id);
    std::optional<index::PackInfo> holder = at ? index.pack(at->pack) : std::nullopt;
    return !(holder && holder->id != pack.id && rotten.contains(holder->id));
  });
  return pack;
}

}  // namespace

Result<SideIndex> Repo::side_index() { return SideIndex::make(state_folder_); }

Result<SideIndex> Repo::rebuild_index(const Check& check) {
  std::vector<store::ObjectInfo> listed = FL_TRY(list_segments());
  SideIndex side = FL_TRY(side_index());
  FL_CHECK(fold_listed(side.index(), listed, side.seen(), false, check));
  FL_CHECK(fill_from_packs(side.index(), check));
  FL_CHECK(side.index().merge());
  return side;
}

Result<void> Repo::fill_from_packs(index::Index& index, const Check& check) {
  if (!any_unreadable_segment()) return {};
  const std::set<Id16> rotten = rotten_.copy();
  std::vector<index::SegmentPack> deferred;
  for (const store::ObjectInfo& info : FL_TRY(list_packs())) {
    FL_CHECK(check());
    std::optional<Id16> id = store::pack_id_from_key(info.key);
    if (info.key.starts_with(kColdPacks) || !id) continue;
    if (info.size < kPackUnit || info.size % kPackUnit != 0) continue;
    std::optional<std::vector<pack::PackEntry>> entries = table_of(*store_, keys_, info, *id);
    if (!entries) continue;
    pack::Tier tier = info.key.starts_with(kMetaPacks) ? pack::Tier::Meta : pack::Tier::Hot;
    index::SegmentPack pack{*id, tier, info.size, std::move(*entries)};
    if (rotten.contains(*id)) {
      deferred.push_back(std::move(pack));
      continue;
    }
    FL_CHECK(index.add_pack(pack, false));
    if (rotten.empty()) continue;
    // A blob placed by an earlier fill in a pack that has turned rotten
    // since moves here, or every read of it would fail again.
    index::SegmentPack moved = placed_in_rotten(index, rotten, std::move(pack));
    if (!moved.entries.empty()) FL_CHECK(index.add_pack(moved, true));
  }
  // Last, and without replacing: a blob that a readable pack also holds is
  // never placed in a rotten one, whichever storage lists first.
  for (const index::SegmentPack& pack : deferred) FL_CHECK(index.add_pack(pack, false));
  return index.commit();
}

}  // namespace ferrolune::repo
