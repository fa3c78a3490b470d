/*
 * Walks the trees reachable from one snapshot, looks up in the local index which pack holds each,
 * and hands those pack ids to the cache as the set to keep.
 */
#include "core/upkeep/trim.h"

#include <set>

#include "core/repo/reach.h"

namespace ferrolune::retention {

Result<uint64_t> trim_cache_to_reach(repo::Repo& repo, const repo::Snapshot& snapshot,
                                     const control::Control& control) {
  const index::Index& index = *repo.index();
  reach::TreeSource load = [&](const Id16& id) { return repo.load_tree_by(index, id); };
  const reach::Marks marks = FL_TRY(reach::detail::walk(load, index, {}, std::span(&snapshot, 1),
                                                        false, 0, control, {}));
  std::set<Id16> keep;
  for (const Id16& tree : marks.trees) {
    std::optional<index::Loc> at = index.get(tree);
    // A tree the index does not list adds no pack; trees sharing a pack add its id once.
    if (!at) continue;
    if (std::optional<index::PackInfo> pack = index.pack(at->pack)) keep.insert(pack->id);
  }
  return repo.trim_cache(keep);
}

}  // namespace ferrolune::retention
