#include "agent/shared/lookups.h"

#include <set>

#include "agent/shared/search.h"
#include "base/utf8.h"
#include "core/records/path_text.h"
#include "core/restore/choose.h"
#include "core/restore/history.h"

namespace ferrolune::daemon {
namespace {

records::LsEntry entry_of(const tree::Node& node) {
  const auto* link = std::get_if<tree::Link>(&node.kind);
  return records::LsEntry{
      .dir = std::holds_alternative<tree::Folder>(node.kind),
      .mtime_ns = node.mtime,
      .name = utf8::lossy(node.name),
      .name_base64 = records::exact_bytes(node.name),
      .size = node.size,
      .target = link ? std::optional(utf8::lossy(link->target)) : std::nullopt,
      .target_base64 = link ? records::exact_bytes(link->target) : std::nullopt};
}

// How far one root took the asked path: to its folder's tree, or to the
// failure to remember when no other root holds the folder.
struct Walked {
  std::optional<tree::Tree> folder;
  std::string_view failure;
};

Result<Walked> walk_to(repo::Repo& repo, const repo::Root& root, std::string_view rest) {
  tree::Tree tree = FL_TRY(repo.load_tree(root.tree));
  for (std::string_view part : history::path_parts(rest)) {
    const tree::Node* node = tree.find_typed(part);
    if (!node) return Walked{std::nullopt, kNotInVersion};
    const auto* folder = std::get_if<tree::Folder>(&node->kind);
    if (!folder) return Walked{std::nullopt, kNotAFolder};
    tree = FL_TRY(repo.load_tree(folder->tree));
  }
  return Walked{std::move(tree), {}};
}

}  // namespace

// Lowest seq first as stored; the short list newest first.
Result<records::SnapshotsReply> snapshots_for(repo::Repo& repo, const records::NoKeys&) {
  records::SnapshotsReply reply;
  reply.records = FL_TRY(repo.snapshots(true));
  for (auto it = reply.records.rbegin(); it != reply.records.rend(); ++it) {
    reply.snapshots.push_back({it->seq, it->time_unix, it->stats.files, it->stats.bytes});
  }
  return reply;
}

Result<repo::Snapshot> snapshot_to_list(const repo::Repo& repo, std::vector<repo::Snapshot> list,
                                        const std::optional<restore::At>& at,
                                        std::optional<uint64_t> time) {
  if (at) return at->pick_one(std::move(list));
  if (time) {
    std::vector<repo::Snapshot> own = history::own_snapshots(repo, std::move(list));
    for (auto it = own.rbegin(); it != own.rend(); ++it) {
      if (it->time_unix <= *time) return std::move(*it);
    }
    return fail(Error::text(std::string(kNothingByThen)));
  }
  std::optional<repo::Snapshot> latest = repo.latest_of(std::move(list));
  if (!latest) return fail(Error::text(std::string(history::kNothingYet)));
  return std::move(*latest);
}

Result<std::vector<records::LsEntry>> folder_in_version(repo::Repo& repo,
                                                        const repo::Snapshot& snapshot,
                                                        std::string_view path) {
  std::vector<records::LsEntry> entries;
  std::set<std::string, std::less<>> listed;
  bool found = false;
  std::string_view failure = kNotInBackup;
  for (const repo::Root& root : snapshot.roots) {
    std::optional<std::string_view> rest = history::below_root(root.path, path);
    if (!rest) continue;
    Walked walked = FL_TRY(walk_to(repo, root, *rest));
    if (!walked.folder) {
      failure = walked.failure;  // only said when no root holds the folder
      continue;
    }
    for (const tree::Node& node : walked.folder->nodes) {
      if (listed.insert(node.name).second) entries.push_back(entry_of(node));
    }
    found = true;
  }
  if (!found) return fail(Error::text(std::string(failure)));
  return entries;
}

Result<records::LsReply> listing_of(repo::Repo& repo, const repo::Snapshot& chosen,
                                    const records::LsRequest& request) {
  records::LsReply reply;
  reply.path = request.path.value_or(chosen.roots.empty() ? "" : chosen.roots.front().path);
  reply.entries = FL_TRY(folder_in_version(repo, chosen, reply.path));
  reply.roots = root_paths(chosen.roots);
  reply.seq = chosen.seq;
  return reply;
}

Result<records::SavedReply> saved_of(repo::Repo& repo, std::string_view path) {
  std::vector<repo::Snapshot> list = FL_TRY(repo.snapshots(true));
  std::optional<repo::Snapshot> latest = latest_own(repo, std::move(list));
  if (!latest) return records::SavedReply{};
  for (const repo::Root& root : latest->roots) {
    std::optional<std::string_view> rest = history::below_root(root.path, path);
    if (!rest) continue;
    std::optional<tree::Node> node = FL_TRY(history::node_at(repo, root, *rest));
    if (node) return records::SavedReply{true, node->mtime, latest->seq};
  }
  return records::SavedReply{false, std::nullopt, latest->seq};
}

std::optional<repo::Snapshot> latest_own(const repo::Repo& repo, std::vector<repo::Snapshot> list) {
  // latest_of falls back to any computer's newest when this one has none; a
  // lookup of "what this computer saved" answers only with its own or with
  // the computer it took over.
  return repo.newest_own(list);
}

std::optional<std::string> restored_from(const repo::Repo& repo, const repo::Snapshot& chosen,
                                         bool named) {
  if (named || chosen.owner() == repo.computer_id()) return std::nullopt;
  // Saved here under an earlier set-up that a recovery took over: that
  // computer is this one, with no other to name.
  if (restore::saved_before_set_up(repo, chosen)) return std::nullopt;
  return chosen.host;
}

std::vector<std::string> root_paths(const std::vector<repo::Root>& roots) {
  std::vector<std::string> paths;
  paths.reserve(roots.size());
  for (const repo::Root& root : roots) paths.push_back(root.path);
  return paths;
}

}  // namespace ferrolune::daemon
