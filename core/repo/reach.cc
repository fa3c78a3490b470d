/*
 * Finds what snapshots still reach by walking their folder trees from the roots with an explicit
 * stack. mark_live and mark_live_split both go through detail::walk, where one Walker gathers tree
 * ids in a set and chunk keys in lists, then sorts the lists so that the Marks queries can search
 * them. is_short is a separate walk that stops at the first tree or chunk the index lacks.
 */
#include "core/repo/reach.h"

#include <algorithm>
#include <variant>

#include "base/error_kinds.h"

namespace ferrolune::reach {
namespace {

constexpr uint64_t kFirstLimit = 65'536;

void sort_unique(std::vector<uint64_t>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// Needs a sorted list, so it gives right answers only on marks that have been through
// Walker::finish.
bool holds(const std::vector<uint64_t>& sorted, const Id16& id) {
  return std::binary_search(sorted.begin(), sorted.end(), blob_key(id));
}

// Holds references to the source, index, control and callback it is given, so these must outlive
// it. The tree set carries over from one run to the next.
class Walker {
 public:
  Walker(const TreeSource& load, const index::Index& index, bool split, uint64_t min_file_size,
         const control::Control& control, const KeepFresh& keep_fresh)
      : load_(load), index_(index), split_(split), min_file_size_(min_file_size),
        control_(control), keep_fresh_(keep_fresh) {
    // An index of 100,000 blobs gives room for 200,000 keys; a small one still gets kFirstLimit.
    limit_ = std::max<uint64_t>(kFirstLimit, 2 * index.blob_count());
    marks_.live.reserve(limit_);
  }

  void push_roots(std::span<const repo::Snapshot> list) {
    for (const repo::Snapshot& s : list)
      for (const repo::Root& root : s.roots) stack_.push_back(root.tree);
  }

  Result<void> run(bool newest) {
    while (!stack_.empty()) {
      const Id16 id = stack_.back();
      stack_.pop_back();
      if (!control_.running()) return fail(control::Stopped{});
      if (keep_fresh_) keep_fresh_();
      // Marked before loading, so a tree shared by many folders or snapshots is loaded once.
      if (!marks_.trees.insert(id).second) continue;
      tree::Tree tree = FL_TRY(load_(id));
      make_room(tree);
      for (const tree::Node& node : tree.nodes) visit(node, newest);
      if (marks_.live.size() >= limit_) compact();
      note_peak();
    }
    return {};
  }

  Marks finish(WalkPeak* peak) {
    // Keys pushed since the last compaction are still unsorted and would break the binary
    // searches.
    compact();
    for (auto* list : {&marks_.live, &marks_.missing, &marks_.big, &marks_.hot})
      list->shrink_to_fit();
    if (peak != nullptr) *peak = peak_;
    return std::move(marks_);
  }

 private:
  void visit(const tree::Node& node, bool newest) {
    if (const auto* folder = std::get_if<tree::Folder>(&node.kind)) {
      stack_.push_back(folder->tree);
      return;
    }
    const auto* file = std::get_if<tree::File>(&node.kind);
    if (file == nullptr) return;
    // A file of exactly min_file_size_ is big. A chunk shared with a small file stays big, since
    // one big file is enough to list it.
    const bool big = split_ && node.size >= min_file_size_;
    for (const tree::ChunkRef& chunk : file->chunks) {
      const uint64_t key = blob_key(chunk.id);
      marks_.live.push_back(key);
      // Looked up by its full id, not its key. A missing chunk stays in the live list as well.
      if (!index_.get(chunk.id)) marks_.missing.push_back(key);
      if (big) marks_.big.push_back(key);
      if (split_ && newest) marks_.hot.push_back(key);
    }
  }

  // Compacts early rather than let one tree's chunks grow the list past the
  // room it was given, which would double it at once.
  void make_room(const tree::Tree& tree) {
    size_t chunks = 0;
    for (const tree::Node& node : tree.nodes)
      if (const auto* file = std::get_if<tree::File>(&node.kind)) chunks += file->chunks.size();
    if (marks_.live.size() + chunks > marks_.live.capacity()) compact();
  }

  void compact() {
    for (auto* list : {&marks_.live, &marks_.missing, &marks_.big, &marks_.hot}) sort_unique(*list);
    // If 150,000 distinct keys remain, the limit becomes at least 300,000. Half the room is then
    // free, so a list of mostly distinct keys is not sorted again after every tree.
    limit_ = std::max<uint64_t>(limit_, 2 * marks_.live.size());
    // Grow to the new limit at once instead of by doubling past it.
    if (marks_.live.capacity() < limit_) marks_.live.reserve(limit_);
  }

  // Counts the room the four lists hold, not the keys in them; the tree set and the stack are left
  // out.
  void note_peak() {
    uint64_t bytes = 0;
    for (auto* list : {&marks_.live, &marks_.missing, &marks_.big, &marks_.hot})
      bytes += list->capacity() * sizeof(uint64_t);
    peak_.list_bytes = std::max(peak_.list_bytes, bytes);
  }

  const TreeSource& load_;
  const index::Index& index_;
  const bool split_;
  const uint64_t min_file_size_;
  const control::Control& control_;
  const KeepFresh& keep_fresh_;
  uint64_t limit_;
  std::vector<Id16> stack_;
  Marks marks_;
  WalkPeak peak_;
};

}  // namespace

// Packs the first 8 bytes, highest first: an id starting 01 02 and then six zero bytes gives
// 0x0102000000000000. Ids that agree in those bytes share a key, so a chunk lookup may say yes for
// an id that was not reached, but not no for one that was.
uint64_t blob_key(const Id16& id) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) key = (key << 8) | id[i];
  return key;
}

bool Marks::is_live(const Id16& id) const { return trees.contains(id) || holds(live, id); }
bool Marks::is_big(const Id16& id) const { return holds(big, id); }
bool Marks::is_hot(const Id16& id) const { return holds(hot, id); }

namespace detail {
Result<Marks> walk(const TreeSource& load, const index::Index& index,
                   std::span<const repo::Snapshot> newest, std::span<const repo::Snapshot> others,
                   bool split, uint64_t min_file_size, const control::Control& control,
                   const KeepFresh& keep_fresh, WalkPeak* peak) {
  Walker walker(load, index, split, min_file_size, control, keep_fresh);
  // The newest snapshots must go first: a tree they share with the others is walked only once, and
  // in the second run its chunks would not be marked hot.
  walker.push_roots(newest);
  FL_CHECK(walker.run(true));
  walker.push_roots(others);
  FL_CHECK(walker.run(false));
  return walker.finish(peak);
}
}  // namespace detail

Result<Marks> mark_live(repo::Repo& repo, const index::Index& index,
                        std::span<const repo::Snapshot> list, const control::Control& control,
                        const KeepFresh& keep_fresh) {
  TreeSource load = [&](const Id16& id) { return repo.load_tree_by(index, id); };
  // Without a split, the big and hot lists stay empty.
  return detail::walk(load, index, {}, list, false, 0, control, keep_fresh);
}

Result<Marks> mark_live_split(const index::Index& index, std::span<const repo::Snapshot> newest,
                              std::span<const repo::Snapshot> others, uint64_t min_file_size,
                              const control::Control& control, const KeepFresh& keep_fresh,
                              repo::Repo& repo, const index::Index& load_through) {
  // Trees are loaded through `load_through`, while `index` decides which chunks are missing.
  TreeSource load = [&](const Id16& id) { return repo.load_tree_by(load_through, id); };
  return detail::walk(load, index, newest, others, true, min_file_size, control,
                      keep_fresh);
}

Result<bool> is_short(repo::Repo& repo, const index::Index& index, const repo::Snapshot& snapshot,
                      const std::function<Result<void>(const Id16&)>& visit) {
  std::vector<Id16> stack;
  for (const repo::Root& root : snapshot.roots) stack.push_back(root.tree);
  std::unordered_set<Id16, IdHash> visited;
  while (!stack.empty()) {
    const Id16 id = stack.back();
    stack.pop_back();
    // Called before the checks below, so `visit` also sees repeated trees and the one the index
    // lacks.
    FL_CHECK(visit(id));
    if (!visited.insert(id).second) continue;
    if (!index.get(id)) return true;
    std::optional<tree::Tree> tree = FL_TRY(repo.tree_that_opens(index, id));
    // A tree that is indexed but yields nothing here does not make the snapshot short; the walk
    // goes on without its children.
    if (!tree) continue;
    for (const tree::Node& node : tree->nodes) {
      if (const auto* folder = std::get_if<tree::Folder>(&node.kind)) {
        stack.push_back(folder->tree);
      } else if (const auto* file = std::get_if<tree::File>(&node.kind)) {
        for (const tree::ChunkRef& chunk : file->chunks)
          if (!index.get(chunk.id)) return true;
      }
    }
  }
  return false;
}

}  // namespace ferrolune::reach
