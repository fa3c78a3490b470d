/*
 * Walks the trees below snapshots' roots for three questions: what is live, which wanted ids are
 * referred to, and which saved paths hold given blobs. mark_live passes tree_in to the shared
 * reachability walk, so faulty trees land in the report. The other two walks keep their own stack
 * and visited set, and pass over faulty trees without reporting them. A stop or a storage error
 * ends a walk with that error and no partial result.
 */
#include "core/upkeep/check_walk.h"

#include <utility>
#include <variant>
#include <vector>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace ferrolune::check {

Result<void> StopTest::operator()() const {
  // The second test guards against an empty std::function, which would throw when called.
  // Cancelling is asked first, so its message wins when the run control has stopped as well.
  if (cancel_ != nullptr && *cancel_ && (*cancel_)()) return fail("the check was cancelled");
  if (!control_.running()) return fail(control::Stopped{});
  return {};
}

Result<std::optional<tree::Tree>> tree_in(repo::Repo& repo, const Id16& tree_id,
                                          CheckReport& report) {
  repo::TreeOrFault got = FL_TRY(repo.tree_or_fault(*repo.index(), tree_id));
  if (auto* tree = std::get_if<tree::Tree>(&got)) return std::move(*tree);
  const repo::TreeFault& fault = std::get<repo::TreeFault>(got);
  // A fault is a value, not an error, so the walk can go on; whether it carries text alone tells a
  // tree that didn't open from a missing one.
  if (fault.text) {
    report.corrupt.push_back("tree " + hex::encode(tree_id) + ": " + *fault.text);
  } else {
    report.missing_blobs += 1;
  }
  return std::nullopt;
}

Result<reach::Marks> mark_live(const index::Index& index,
                                   std::span<const repo::Snapshot> list, const StopTest& stop,
                                   repo::Repo& repo, CheckReport& report) {
  // The walk tests the run control before each tree; the cancel callback
  // is asked here, before each tree is loaded.
  reach::TreeSource load = [&](const Id16& id) -> Result<tree::Tree> {
    FL_CHECK(stop());
    std::optional<tree::Tree> tree = FL_TRY(tree_in(repo, id, report));
    // The empty tree has no children to follow, so blobs reached only through the faulty one get
    // no mark.
    return tree ? std::move(*tree) : tree::Tree{};
  };
  return reach::detail::walk(load, index, {}, list, false, 0, stop.control(), {});
}

Result<std::unordered_set<Id16, IdHash>> referenced_among(
    std::span<const repo::Snapshot> list, const std::unordered_set<Id16, IdHash>& wanted,
    const StopTest& stop, repo::Repo& repo) {
  std::unordered_set<Id16, IdHash> found;
  std::vector<Id16> stack;
  for (const repo::Snapshot& s : list)
    for (const repo::Root& root : s.roots) stack.push_back(root.tree);
  std::unordered_set<Id16, IdHash> visited;
  while (!stack.empty()) {
    const Id16 id = stack.back();
    stack.pop_back();
    FL_CHECK(stop());
    // Ids may be on the stack several times, as when two snapshots share a root; only the first
    // one taken off is loaded.
    if (!visited.insert(id).second) continue;
    // Tested before loading, so a wanted tree is found even when it doesn't open.
    if (wanted.contains(id)) found.insert(id);
    repo::TreeOrFault got = FL_TRY(repo.tree_or_fault(*repo.index(), id));
    const auto* tree = std::get_if<tree::Tree>(&got);
    if (tree == nullptr) continue;
    for (const tree::Node& node : tree->nodes) {
      if (const auto* folder = std::get_if<tree::Folder>(&node.kind)) {
        stack.push_back(folder->tree);
      } else if (const auto* file = std::get_if<tree::File>(&node.kind)) {
        for (const tree::ChunkRef& chunk : file->chunks)
          if (wanted.contains(chunk.id)) found.insert(chunk.id);
      }
    }
  }
  return found;
}

Result<std::set<std::string>> files_holding(std::span<const repo::Snapshot> list,
                                            std::string_view computer,
                                            const std::unordered_set<Id16, IdHash>& blobs,
                                            const StopTest& stop, repo::Repo& repo) {
  std::set<std::string> found;
  std::vector<std::pair<Id16, std::string>> stack;
  for (const repo::Snapshot& s : list) {
    if (s.owner() != computer) continue;
    for (const repo::Root& root : s.roots) stack.emplace_back(root.tree, root.path);
  }
  // A folder unchanged from one snapshot to the next is one tree at one
  // path: walked once.
  std::set<std::pair<Id16, std::string>> visited;
  while (!stack.empty()) {
    auto [id, path] = std::move(stack.back());
    stack.pop_back();
    FL_CHECK(stop());
    // The folder's own path stands for everything below it, so the walk doesn't descend. Repeats
    // are harmless, as `found` is a set.
    if (blobs.contains(id)) {
      found.insert(utf8::lossy(path));
      continue;
    }
    // Keyed by path as well as id: one tree saved at /a and /b holds different files, /a/x and
    // /b/x, and both must be listed.
    if (!visited.emplace(id, path).second) continue;
    repo::TreeOrFault got = FL_TRY(repo.tree_or_fault(*repo.index(), id));
    const auto* tree = std::get_if<tree::Tree>(&got);
    if (tree == nullptr) continue;
    // A root of "/" is left as it is, giving "/etc" and not "//etc"; "/home" becomes "/home/".
    const std::string folder = path.ends_with('/') ? path : path + "/";
    for (const tree::Node& node : tree->nodes) {
      if (const auto* sub = std::get_if<tree::Folder>(&node.kind)) {
        stack.emplace_back(sub->tree, folder + node.name);
      } else if (const auto* file = std::get_if<tree::File>(&node.kind)) {
        for (const tree::ChunkRef& chunk : file->chunks) {
          if (!blobs.contains(chunk.id)) continue;
          found.insert(utf8::lossy(folder + node.name));
          // One damaged chunk is enough to list the file.
          break;
        }
      }
    }
  }
  return found;
}

}  // namespace ferrolune::check
