#include "agent/shared/lookups.h"

#include <set>

#include "agent/shared/search.h"
#include "base/utf8.h"
#include "base/visible.h"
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

// Why a folder wasn't listed. kAFile is "that isn't a folder" where the
// asked path itself is a file, which the `ls` reply says more of.
enum class Missing { kNotInBackup, kNotInVersion, kNotAFolder, kAFile };

std::string_view text_of(Missing missing) {
  switch (missing) {
    case Missing::kNotInBackup: return kNotInBackup;
    case Missing::kNotInVersion: return kNotInVersion;
    case Missing::kNotAFolder:
    case Missing::kAFile: return kNotAFolder;
  }
  return kNotInBackup;
}

// How far one root took the asked path: to its folder's tree, or to why it
// stopped, remembered when no other root holds the folder.
struct Walked {
  std::optional<tree::Tree> folder;
  Missing missing = Missing::kNotInBackup;
};

Result<Walked> walk_to(repo::Repo& repo, const repo::Root& root, std::string_view rest) {
  tree::Tree tree = FL_TRY(repo.load_tree(root.tree));
  const std::vector<std::string_view> parts = history::path_parts(rest);
  for (size_t i = 0; i < parts.size(); ++i) {
    const tree::Node* node = tree.find_typed(parts[i]);
    if (!node) return Walked{std::nullopt, Missing::kNotInVersion};
    const auto* folder = std::get_if<tree::Folder>(&node->kind);
    if (!folder) {
      const bool a_file = i + 1 == parts.size() && std::holds_alternative<tree::File>(node->kind);
      return Walked{std::nullopt, a_file ? Missing::kAFile : Missing::kNotAFolder};
    }
    tree = FL_TRY(repo.load_tree(folder->tree));
  }
  return Walked{std::move(tree), {}};
}

// The folder's entries, or why the snapshot holds no folder there.
struct Listed {
  std::vector<records::LsEntry> entries;
  std::optional<Missing> missing;
};

Result<Listed> list_folder(repo::Repo& repo, const repo::Snapshot& snapshot,
                           std::string_view path) {
  Listed listed;
  std::set<std::string, std::less<>> names;
  bool found = false;
  Missing missing = Missing::kNotInBackup;
  for (const repo::Root& root : snapshot.roots) {
    std::optional<std::string_view> rest = history::below_root(root.path, path);
    if (!rest) continue;
    Walked walked = FL_TRY(walk_to(repo, root, *rest));
    if (!walked.folder) {
      missing = walked.missing;  // only said when no root holds the folder
      continue;
    }
    for (const tree::Node& node : walked.folder->nodes) {
      if (names.insert(node.name).second) listed.entries.push_back(entry_of(node));
    }
    found = true;
  }
  if (!found) listed.missing = missing;
  return listed;
}

// The newest snapshot of another computer than this one that holds the
// folder, each computer's newest looked at once; a tree that won't load
// holds nothing.
std::optional<repo::Snapshot> folder_elsewhere(repo::Repo& repo,
                                               const std::vector<repo::Snapshot>& list,
                                               std::string_view path) {
  std::set<std::string> met;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (this_computers(repo, *it) || !met.insert(it->owner()).second) continue;
    Result<Listed> listed = list_folder(repo, *it, path);
    if (listed && !listed->missing) return *it;
  }
  return std::nullopt;
}

// Why the folder isn't listed, in words that lead on: a file where a folder
// was asked for is named with what reaches it; a folder this computer never
// saved, with the snapshot of another computer that has it.
Error not_listed(repo::Repo& repo, const std::vector<repo::Snapshot>& list,
                 const repo::Snapshot& chosen, const records::LsRequest& request,
                 std::string_view path, Missing missing) {
  if (missing == Missing::kAFile) {
    const std::string shown = visible::escaped(path);
    const std::string at = restore::At::naming(chosen, list);
    return Error::format("{} is a file in snapshot {}, not a folder. `ferrolune versions {}` lists "
                         "its saved versions, and `ferrolune restore {} --to <folder> --at {}` "
                         "brings it back",
                         shown, at, shown, shown, at);
  }
  const bool asked_for = request.seq || request.time;
  const bool not_there = missing == Missing::kNotInBackup || missing == Missing::kNotInVersion;
  if (!asked_for && not_there && this_computers(repo, chosen)) {
    if (std::optional<repo::Snapshot> found = folder_elsewhere(repo, list, path)) {
      return Error::format("this computer hasn't saved that folder. {}'s snapshot {} has it, and "
                           "`--at {}` lists it",
                           visible::escaped(found->host), found->seq,
                           restore::At::naming(*found, list));
    }
  }
  return Error::text(std::string(text_of(missing)));
}

}  // namespace

// Lowest seq first as stored; the short list newest first.
Result<records::SnapshotsReply> snapshots_for(repo::Repo& repo, const records::NoKeys&) {
  records::SnapshotsReply reply;
  reply.records = FL_TRY(repo.snapshots(true));
  reply.own.emplace();
  for (auto it = reply.records.rbegin(); it != reply.records.rend(); ++it) {
    reply.snapshots.push_back({it->seq, it->time_unix, it->stats.files, it->stats.bytes});
  }
  for (const repo::Snapshot& s : reply.records) {
    if (this_computers(repo, s)) reply.own->push_back(s.id);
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
  // What this computer saved, or the computer it took over up to then;
  // another computer's newest is only listed when named.
  std::optional<repo::Snapshot> latest = latest_own(repo, list);
  if (!latest) return fail(history::nothing_of_own(list));
  return std::move(*latest);
}

Result<records::LsReply> listing_of(repo::Repo& repo, const std::vector<repo::Snapshot>& list,
                                    const repo::Snapshot& chosen,
                                    const records::LsRequest& request) {
  records::LsReply reply;
  reply.path = request.path.value_or(chosen.roots.empty() ? "" : chosen.roots.front().path);
  Listed listed = FL_TRY(list_folder(repo, chosen, reply.path));
  if (listed.missing) {
    return fail(not_listed(repo, list, chosen, request, reply.path, *listed.missing));
  }
  reply.entries = std::move(listed.entries);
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

bool this_computers(const repo::Repo& repo, const repo::Snapshot& snapshot) {
  // Saved here under an earlier set-up that a recovery took over: that
  // computer is this one, with no other to name.
  return snapshot.owner() == repo.computer_id() || restore::saved_before_set_up(repo, snapshot);
}

std::optional<std::string> restored_from(const repo::Repo& repo, const repo::Snapshot& chosen,
                                         bool named) {
  if (named || this_computers(repo, chosen)) return std::nullopt;
  return chosen.host;
}

std::vector<std::string> root_paths(const std::vector<repo::Root>& roots) {
  std::vector<std::string> paths;
  paths.reserve(roots.size());
  for (const repo::Root& root : roots) paths.push_back(root.path);
  return paths;
}

}  // namespace ferrolune::daemon
