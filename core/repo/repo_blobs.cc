// The handle's blob readers, pack cache and unreadable packs: thin over
// blobs.h, pack_cache.h and unreadable.h, wired to the handle's own index,
// rotten set and refresh rule.

#include <limits>

#include "base/error_kinds.h"
#include "core/repo/repo.h"
#include "platform/volumes.h"

namespace ferrolune::repo {

// Both callbacks capture this, so the Retry must not outlive the handle. Of the readers below,
// only load_blob and load_blobs pass one on, and load_tree gets it through load_blob.
Retry Repo::retry() {
  return Retry{
      .mark_rotten =
          [this](const Id16& pack_id) {
            // Changes only the set in memory; add_rotten and clear_rotten also write the note, and
            // whichever runs next saves this id with the rest of the set.
            rotten_.update([&](std::set<Id16>& rotten) { rotten.insert(pack_id); });
          },
      .refresh = [this] { return refresh_index(); },
  };
}

// The qualifier is needed: a plain list_packs here would find this member, not the free function.
Result<std::vector<store::ObjectInfo>> Repo::list_packs() { return repo::list_packs(*store_); }

Read<Bytes> Repo::fetch_blob(const index::Index& index, const Id16& blob_id) {
  return reader().fetch_blob(index, blob_id);
}
Read<Bytes> Repo::read_cached_blob(const Id16& pack_id, const Id16& blob_id, uint32_t offset,
                                   uint32_t length) {
  return reader().read_cached_blob(pack_id, blob_id, offset, length);
}
Read<Bytes> Repo::open_blob_at(ByteView pack, const Id16& pack_id, const Id16& blob_id,
                               uint32_t offset, uint32_t length) {
  return reader().open_blob_at(pack, pack_id, blob_id, offset, length);
}
// Looks in the handle's own index, whereas fetch_blob takes the caller's index and passes no retry
// callbacks.
Result<Bytes> Repo::load_blob(const Id16& blob_id) {
  return reader().load_blob(*index_, blob_id, retry());
}
Result<std::vector<LoadFailure>> Repo::load_blobs(std::span<const Id16> blob_ids,
                                                  const Check& check, const Sink& sink) {
  return reader().load_blobs(*index_, blob_ids, check, sink, retry());
}
Result<std::vector<LoadFailure>> Repo::group_by_pack(const index::Index& index,
                                                     std::span<const Id16> blob_ids,
                                                     const Check& check, const Sink& sink) {
  return reader().group_by_pack(index, blob_ids, check, sink);
}
Result<tree::Tree> Repo::load_tree(const Id16& tree_id) {
  return tree::read_tree(FL_TRY(load_blob(tree_id)));
}
Result<tree::Tree> Repo::load_tree_by(const index::Index& index, const Id16& tree_id) {
  return reader().load_tree_by(index, tree_id);
}
Result<std::optional<tree::Tree>> Repo::tree_that_opens(const index::Index& index,
                                                        const Id16& tree_id) {
  return reader().tree_that_opens(index, tree_id);
}
Result<TreeOrFault> Repo::tree_or_fault(const index::Index& index, const Id16& tree_id) {
  return reader().tree_or_fault(index, tree_id);
}

Result<void> Repo::cache_pack(const Id16& pack_id, ByteView bytes) {
  return cache_.put(pack_id, bytes);
}
void Repo::drop_cached_pack(const Id16& pack_id) { cache_.drop(pack_id); }
uint64_t Repo::trim_cache(const std::set<Id16>& keep) { return cache_.trim(keep); }
void Repo::cap_cache() { cache_.cap(); }

uint64_t Repo::free_bytes() const {
  // A volume that can't be measured counts as having the most space a uint64_t can state, so a
  // check for enough room passes instead of failing on an unknown.
  return volumes::free_bytes(state_folder_).value_or(std::numeric_limits<uint64_t>::max());
}

void Repo::save_rotten(const std::set<Id16>& rotten) {
  // Best effort: the set in memory stays whole, and the next write catches
  // the note up.
  (void)write_note(state_folder_, note::kRottenPacks, keys_, rotten_note_text(rotten));
}

// Ids already in the set change nothing, but the note is rewritten all the same. Saving inside the
// update means the text is made from the set just changed.
void Repo::add_rotten(std::span<const Id16> pack_ids) {
  rotten_.update([&](std::set<Id16>& rotten) {
    rotten.insert(pack_ids.begin(), pack_ids.end());
    save_rotten(rotten);
  });
}

bool Repo::is_rotten(const Id16& pack_id) const {
  return rotten_.read([&](const std::set<Id16>& rotten) { return rotten.contains(pack_id); });
}

void Repo::clear_rotten(const Id16& pack_id) {
  rotten_.update([&](std::set<Id16>& rotten) {
    rotten.erase(pack_id);
    save_rotten(rotten);
  });
}

// Hands refresh_ the current count of rotten packs and the work itself. Since fold_listed places
// rotten packs last, a blob that a readable pack also holds can be found there after a pack was
// marked rotten.
Result<void> Repo::refresh_index() {
  return refresh_.run(
      [this] { return rotten_.read([](const std::set<Id16>& rotten) { return rotten.size(); }); },
      [this]() -> Result<void> {
        // Every listed segment is read again first, seen or not, so fill_from_packs starts from an
        // index that already has what the segments tell.
        FL_CHECK(restate_index());
        return fill_from_packs(*index_, kNeverStop);
      });
}

// Segment keys and snapshot keys are kept apart because a snapshot listing
// replaces only its own, while catching up empties only the segments'.
std::vector<std::string> Repo::unreadable() const {
  // The two sets are copied one after the other, not under one lock. Merging them in a set gives
  // sorted keys without duplicates.
  std::set<std::string> all = unreadable_.copy();
  for (std::string& key : unreadable_snapshots()) all.insert(std::move(key));
  return {all.begin(), all.end()};
}
void Repo::add_unreadable(std::string key) {
  unreadable_.update([&](std::set<std::string>& keys) { keys.insert(std::move(key)); });
}
// fold_listed calls this before it reads anything. A segment that still doesn't open was never
// added to the seen names, so it is picked again and its key comes back.
void Repo::clear_unreadable() {
  unreadable_.update([](std::set<std::string>& keys) { keys.clear(); });
}

}  // namespace ferrolune::repo
