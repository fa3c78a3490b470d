// Which snapshots are this computer's, the node at a path, and the versions
// of one path.
#include "core/restore/history.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/restore/at.h"
#include "platform/host.h"

namespace ferrolune::history {
namespace {

bool exists_here(std::string_view path) {
  struct stat st {};
  // lstat looks at the name itself, so a link whose target is gone still counts as here.
  return ::lstat(std::string(path).c_str(), &st) == 0;
}

// The volumes of the roots that hold the path, in order of first appearance;
// a root without one counts as a value of its own.
std::vector<std::optional<std::string>> volumes_of(const std::vector<repo::Snapshot>& snapshots,
                                                   std::string_view path) {
  std::vector<std::optional<std::string>> volumes;
  for (const repo::Snapshot& s : snapshots) {
    for (const repo::Root& root : s.roots) {
      if (!below_root(root.path, path)) continue;
      if (std::find(volumes.begin(), volumes.end(), root.volume) == volumes.end()) {
        volumes.push_back(root.volume);
      }
    }
  }
  return volumes;
}

bool same_content(const tree::Node& a, const tree::Node& b) {
  // A file whose modification time changed is a new version even if its bytes did not.
  return a.mtime == b.mtime && a.kind == b.kind;
}

Result<std::optional<tree::Node>> node_in(repo::Repo& repo, const repo::Snapshot& s,
                                          const std::optional<std::string>& volume,
                                          std::string_view path) {
  for (const repo::Root& root : s.roots) {
    // Two roots without a volume match each other, since none equals none. A root that lacks the
    // path doesn't end the search: the next one with the same volume is tried, and the first node
    // found wins.
    if (root.volume != volume) continue;
    std::optional<std::string_view> rest = below_root(root.path, path);
    if (!rest) continue;
    std::optional<tree::Node> node = FL_TRY(node_at(repo, root, *rest));
    if (node) return node;
  }
  return std::optional<tree::Node>();
}

std::optional<uint64_t> later(std::optional<uint64_t> a, std::optional<uint64_t> b) {
  // None means kept without end, so it beats any date: 5 and 9 give 9, none and 9 give none.
  if (!a || !b) return std::nullopt;
  return std::max(*a, *b);
}

// Folds each run of neighbouring snapshots with the same node into one version, which needs the
// list oldest first. If snapshots 1 and 2 hold the same node, 3 lacks it and 4 holds it again, the
// result is two versions, with seq 2 and seq 4.
Result<std::vector<Version>> chain(repo::Repo& repo, const std::vector<repo::Snapshot>& snapshots,
                                   const std::map<std::string, uint64_t>& kept,
                                   const std::optional<std::string>& volume,
                                   std::string_view path) {
  std::vector<Version> versions;
  std::optional<tree::Node> previous;
  for (const repo::Snapshot& s : snapshots) {
    std::optional<tree::Node> node = FL_TRY(node_in(repo, s, volume, path));
    auto kept_until = kept.find(s.id);
    std::optional<uint64_t> purge =
        kept_until == kept.end() ? std::nullopt : std::optional<uint64_t>(kept_until->second);
    if (node && previous && same_content(*node, *previous)) {
      // There is a last version here, because `previous` holds a node only after one was pushed.
      // Its `time` stays that of the first sighting, while seq and last_seen move on to the
      // newest.
      Version& last = versions.back();
      last.seq = s.seq;
      last.last_seen = s.time_unix;
      last.purge_on = later(last.purge_on, purge);
    } else if (node) {
      versions.push_back({s.seq, s.time_unix, s.time_unix, node->size, node->mtime, false, purge,
                          std::holds_alternative<tree::Folder>(node->kind)});
    }
    // An absent node is stored as well; that is what breaks a run, so a file that comes back
    // unchanged starts a new version.
    previous = std::move(node);
  }
  // `previous` still holds a node only when the last snapshot has the path. That version is the
  // present one, so the purge date gathered from its snapshots is dropped.
  if (previous && !versions.empty()) {
    versions.back().current = true;
    versions.back().purge_on.reset();
  }
  return versions;
}

// The part of `s` from `at` to the next "/", after any "/"s; `at` moves past it.
std::string_view next_part(std::string_view s, size_t& at) {
  while (at < s.size() && s[at] == '/') ++at;
  // find gives npos for the last part, which min turns into the end of the string. As leading
  // separators were skipped, an empty part means nothing is left.
  size_t end = std::min(s.find('/', at), s.size());
  std::string_view part = s.substr(at, end - at);
  at = end;
  return part;
}

}  // namespace

std::vector<repo::Snapshot> own_snapshots(const repo::Repo& repo,
                                          std::vector<repo::Snapshot> snapshots) {
  std::vector<repo::Snapshot> own;
  for (const repo::Snapshot& s : snapshots) {
    if (repo.is_own(s)) own.push_back(s);
  }
  if (!own.empty() || snapshots.empty()) return own;
  // Taken from the back, the newest snapshot, and held as a string of its own because the loop
  // below moves snapshots out of the list.
  const std::string newest = snapshots.back().owner();
  for (repo::Snapshot& s : snapshots) {
    if (s.owner() == newest) own.push_back(std::move(s));
  }
  return own;
}

std::vector<OtherComputer> other_computers(const std::vector<repo::Snapshot>& all,
                                           const std::vector<repo::Snapshot>& own) {
  std::set<std::string> own_ids, met;
  for (const repo::Snapshot& s : own) own_ids.insert(s.id);
  std::vector<OtherComputer> others;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    // Walking from the newest back, the first snapshot met of an owner is its newest, and later
    // ones fail the insert. Owners A, B, A, with none of them own, give A by the third snapshot,
    // then B.
    if (own_ids.contains(it->id) || !met.insert(it->owner()).second) continue;
    others.push_back({it->host, restore::At::naming(*it, all)});
  }
  return others;
}

Error nothing_of_own(const std::vector<repo::Snapshot>& all) {
  if (all.empty()) return Error::text(std::string(kNothingYet));
  // After a recovery on a new computer the backup is full of snapshots,
  // just none of this one's: say which can be picked instead.
  std::string text = "this computer hasn't backed up yet";
  const std::string here = platform::host_name();
  for (const OtherComputer& o : other_computers(all, {})) {
    // Another account, or an earlier set-up, on this very computer saves
    // under its name: calling that another computer would mislead.
    if (o.host == here) {
      text += fmt::format(". Earlier saves of this computer ({}) are here too, and `--at {}` "
                          "picks their newest",
                          o.host, o.at);
    } else {
      text += fmt::format(". {} also backs up here, and `--at {}` picks its newest", o.host, o.at);
    }
  }
  return Error::text(std::move(text));
}

// "/home" and "/home/ann/x" give "ann/x", while "/home/an" and "/home/ann" give none. Equal paths
// give an empty view, which is still a match, so test the optional and not its length. The view
// points into `path` and must not outlive it.
std::optional<std::string_view> below_root(std::string_view root, std::string_view path) {
  // Part by part, so that a doubled or trailing "/" on either side changes
  // nothing: "//home/ann" names the folder "/home/ann" names.
  if (root.starts_with('/') != path.starts_with('/')) return std::nullopt;
  size_t r = 0;
  size_t p = 0;
  for (std::string_view want = next_part(root, r); !want.empty(); want = next_part(root, r)) {
    if (next_part(path, p) != want) return std::nullopt;
  }
  while (p < path.size() && path[p] == '/') ++p;
  return path.substr(p);
}

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  // A doubled or trailing separator gives end == at and adds no part: "a//b/" yields "a" and "b".
  // The step past the end makes `at` exceed the size, which stops the loop.
  for (size_t at = 0; at <= path.size();) {
    size_t end = std::min(path.find('/', at), path.size());
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

Result<std::optional<tree::Node>> node_below(repo::Repo& repo, tree::Tree tree,
                                             std::string_view relative) {
  std::vector<std::string_view> parts = path_parts(relative);
  for (size_t i = 0; i < parts.size(); ++i) {
    const tree::Node* node = tree.find_typed(parts[i]);
    if (!node) return std::optional<tree::Node>();
    // Returned as a copy, because `node` points into `tree`, which ends with this call.
    if (i + 1 == parts.size()) return std::optional<tree::Node>(*node);
    const auto* folder = std::get_if<tree::Folder>(&node->kind);
    if (!folder) return std::optional<tree::Node>();
    // Replacing `tree` leaves `node` and `folder` dangling, so the next round must look its part
    // up anew.
    tree = FL_TRY(repo.load_tree(folder->tree));
  }
  return std::optional<tree::Node>();
}

Result<std::optional<tree::Node>> node_at(repo::Repo& repo, const repo::Root& root,
                                          std::string_view relative) {
  return node_below(repo, FL_TRY(repo.load_tree(root.tree)), relative);
}

bool drive_away(const std::vector<repo::Snapshot>& snapshots, std::string_view path) {
  for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
    for (const repo::Root& root : it->roots) {
      if (!root.volume || !below_root(root.path, path)) continue;
      struct stat st {};
      // The root's folder is examined, not the path, and one such root in any snapshot is enough.
      // Roots without a volume were passed over above.
      if (::stat(root.path.c_str(), &st) != 0) return true;
    }
  }
  return false;
}

Result<FileHistory> file_history(repo::Repo& repo, const std::vector<repo::Snapshot>& snapshots,
                                 const KeptUntil& kept_until, uint64_t now,
                                 std::string_view path) {
  std::map<std::string, uint64_t> kept = kept_until(snapshots, now);
  FileHistory history;
  // One chain for each volume, so that different drives once mounted at the same place don't have
  // their files mixed into one run of versions.
  for (const std::optional<std::string>& volume : volumes_of(snapshots, path)) {
    std::vector<Version> versions = FL_TRY(chain(repo, snapshots, kept, volume, path));
    history.versions.insert(history.versions.end(), versions.begin(), versions.end());
  }
  // Stable, so versions of different volumes with the same seq stay in the order their volumes
  // first appeared.
  std::stable_sort(history.versions.begin(), history.versions.end(),
                   [](const Version& a, const Version& b) { return a.seq < b.seq; });
  bool current = std::any_of(history.versions.begin(), history.versions.end(),
                             [](const Version& v) { return v.current; });
  // With a current version the three flags stay false and the whole history has no purge date.
  if (history.versions.empty() || current) return history;
  // Seeded from a real version, because starting at none would read as kept for good and swallow
  // every date. Versions purged at 100 and 300 give 300; one without a date leaves none.
  history.purge_on = history.versions.front().purge_on;
  for (const Version& v : history.versions) history.purge_on = later(history.purge_on, v.purge_on);
  // Presence on disk settles it first; a missing path is called deleted only once no drive is
  // found to be away.
  if (exists_here(path)) {
    history.left = true;
  } else if (drive_away(snapshots, path)) {
    history.away = true;
  } else {
    history.deleted = true;
  }
  return history;
}

}  // namespace ferrolune::history
