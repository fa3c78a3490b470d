// The reachability walk: from the root trees of a list of snapshots through
// every folder, collecting the chunks the snapshots need (as 8-byte blob
// keys), the chunks the index does not hold, and the trees visited.
//
// Memory is bounded for backups of millions of chunks: chunks are kept as
// 8-byte keys in flat lists that are sorted and deduplicated in place when
// they reach a limit (at first max(65,536, 2 × the index's blob count)), so
// each list stays within about twice the number of distinct chunks. Only
// trees, far fewer, are kept in a set. Two chunks whose ids share their
// first 8 bytes count as one, which can keep a dead chunk alive, never the
// reverse.
//
// The walks give way to a stop or a pause at the next tree with
// control::Stopped; they do not wait out a pause. A tree that cannot be
// loaded ends the walk with the loader's error. A caller that holds a claim
// on the backup for the walk's length is called at each tree to keep it
// fresh.
//
// Thread-safety: a walk runs on its caller's thread; the index is read
// through its own locks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_set>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/fixed.h"
#include "core/control/control.h"
#include "core/index/index.h"
#include "core/repo/repo.h"

namespace ferrolune::reach {

// The first 8 bytes of a blob id, big-endian.
uint64_t blob_key(const Id16& id);

struct Marks {
  std::vector<uint64_t> live;     // every chunk of every file met; sorted, unique
  std::vector<uint64_t> missing;  // chunks the index does not hold
  std::vector<uint64_t> big;      // split walk: chunks of files at least the minimum size
  std::vector<uint64_t> hot;      // split walk: chunks the newest snapshots need
  std::unordered_set<Id16, IdHash> trees;  // every tree visited

  // Whether an index record is live: a tree by its full id, a chunk by key.
  bool is_live(const Id16& id) const;
  bool is_big(const Id16& id) const;
  bool is_hot(const Id16& id) const;
};

// What a walk held at most, for the tests and benchmark of its memory.
struct WalkPeak {
  uint64_t list_bytes = 0;  // the capacities of the key lists together
};

using TreeSource = std::function<Result<tree::Tree>(const Id16&)>;
// Keeps the caller's claim on the backup fresh; cheap; empty where none is held.
using KeepFresh = std::function<void()>;

// The prune's walk over `list`, loading trees through `index`.
Result<Marks> mark_live(repo::Repo& repo, const index::Index& index,
                        std::span<const repo::Snapshot> list, const control::Control& control,
                        const KeepFresh& keep_fresh);
// The prune's walk when a move to cold is asked for: the newest snapshots
// first, then the others; `big` and `hot` are filled too.
Result<Marks> mark_live_split(const index::Index& index, std::span<const repo::Snapshot> newest,
                              std::span<const repo::Snapshot> others, uint64_t min_file_size,
                              const control::Control& control, const KeepFresh& keep_fresh,
                              repo::Repo& repo, const index::Index& load_through);
// Whether the snapshot needs a tree or chunk the index does not hold. The
// visit is given each tree id before it is looked at and may end the walk.
Result<bool> is_short(repo::Repo& repo, const index::Index& index, const repo::Snapshot& snapshot,
                      const std::function<Result<void>(const Id16&)>& visit);

namespace detail {
// The split walk over any source of trees (with no newest snapshots it is
// the plain walk, and `big` and `hot` stay empty unless `split`).
Result<Marks> walk(const TreeSource& load, const index::Index& index,
                   std::span<const repo::Snapshot> newest, std::span<const repo::Snapshot> others,
                   bool split, uint64_t min_file_size, const control::Control& control,
                   const KeepFresh& keep_fresh, WalkPeak* peak = nullptr);
}  // namespace detail

}  // namespace ferrolune::reach
