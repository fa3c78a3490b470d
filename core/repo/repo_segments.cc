// The handle's index segments: thin over segments.h, with the handle's
// store, key set, state folder, local index and seen list.
#include "core/repo/repo.h"
#include "core/repo/segments.h"

namespace ferrolune::repo {

Result<void> Repo::write_segment(std::span<const index::SegmentPack> packs) {
  // Only this call gets the local index and the seen list; put_segment below gets neither.
  return repo::write_segment(*store_, keys_, *index_, seen_, packs, state_folder_);
}

Result<void> Repo::put_segment(const std::string& name,
                               std::span<const index::SegmentPack> packs) {
  return repo::put_segment(*store_, keys_, name, packs);
}

Result<Bytes> Repo::seal_segment(std::span<const index::SegmentPack> packs) const {
  // Needs nothing but the key set, and hands the sealed bytes back without storing them.
  return index::seal_segment(keys_, packs);
}

Result<void> Repo::hold_segment(const std::string& name,
                                std::span<const index::SegmentPack> packs) {
  return repo::hold_segment(state_folder_, keys_, name, packs);
}

// hold_for_backup calls this once it has a lease and before it catches up.
Result<void> Repo::send_held_segments() {
  return repo::send_held_segments(state_folder_, *store_, keys_);
}

Result<void> hold_or_put_segment(Repo& repo, const std::string& name,
                                 std::span<const index::SegmentPack> packs) {
  // The parameter doesn't hide the namespace of the same name, because a name before :: is looked
  // up only among namespaces and types.
  return repo::hold_or_put_segment(repo.state_folder(), *repo.store(), repo.keys(), name, packs);
}

}  // namespace ferrolune::repo
