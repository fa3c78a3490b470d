// Planning a restore: what to create where, from the saved trees.
#include <algorithm>
#include <set>

#include "base/unicode.h"
#include "base/utf8.h"
#include "core/restore/history.h"
#include "core/restore/restore.h"
#include "platform/case_blind.h"

namespace ferrolune::restore {
namespace fs = std::filesystem;
namespace {

// The set of refused characters is built with an explicit length of 2. Built from the bare literal
// it would end at the NUL, and a name holding one would pass.
bool ordinary(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The destination-relative form of a root saved from the top of a disk.
std::optional<std::string> relative_root(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  // A path with no parts gives an empty string, not nullopt: the root is then the top of the disk,
  // and plan_whole puts its entries straight into the destination.
  std::string relative;
  for (std::string_view part : history::path_parts(path)) {
    if (!ordinary(part)) return std::nullopt;
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  return relative;
}

Error unsafe_name(std::string_view name) {
  return Error::format("refusing unsafe file name {}", quoted(name));
}

// `name` with " (n)" before its extension (files and links whose last "."
// is not the first character) or at its end.
std::string numbered(std::string_view name, uint64_t n, bool folder) {
  // With n = 2, "a.tar.gz" becomes "a.tar (2).gz" and ".profile" becomes ".profile (2)". A folder
  // "v1.2" becomes "v1.2 (2)", as its dot starts no extension.
  std::string mark = fmt::format(" ({})", n);
  size_t dot = name.rfind('.');
  if (folder || dot == std::string_view::npos || dot == 0) return std::string(name) + mark;
  return std::string(name.substr(0, dot)) + mark + std::string(name.substr(dot));
}

// Walks saved trees depth first and appends what it finds to the plan. Trouble inside a folder is
// recorded in the plan and the walk goes on; an error from `each` sets halted_, after which every
// step returns without adding entries and finish() reports it.
class Planner {
 public:
  Planner(repo::Repo& repo, Plan& plan, const PieceOptions& pieces = {})
      : repo_(repo), plan_(plan), pieces_(pieces) {}

  // One entry of a saved tree under `name` in `folder`.
  Result<void> node(const fs::path& folder, std::string_view name, const tree::Node& node) {
    // Success here only means there is nothing more to do: the error that halted the planning
    // comes out of finish().
    if (halted_) return {};
    // The caller decides how far a refusal reaches. entries() gives up the rest of that one
    // folder, while plan_path ends the whole plan.
    if (!ordinary(name)) return fail(unsafe_name(name));
    fs::path path = folder / std::string(name);
    if (const auto* file = std::get_if<tree::File>(&node.kind)) {
      PlannedFile planned{path, {}, file->chunks, node.mtime, node.size, node.mode};
      for (const tree::Xattr& x : node.xattrs) {
        if (x.first != tree::kNotWhole) planned.xattrs.push_back(x);
      }
      // The count goes up for each file that isn't whole, but only the first kNotWholeNamed paths
      // are kept.
      if (!node.is_whole() && ++plan_.not_whole <= kNotWholeNamed) {
        plan_.not_whole_paths.push_back(path.string());
      }
      // The index this file will have, so it must be taken before the push below. Places point
      // into the current files, so a receiver that empties one list has to empty the other;
      // numbering then starts again at 0.
      uint32_t number = static_cast<uint32_t>(plan_.files.size());
      uint64_t offset = 0;
      // Chunks lie end to end in the file: lengths of 100, 50 and 70 give places at offsets 0, 100
      // and 150.
      for (const tree::ChunkRef& c : file->chunks) {
        plan_.places.push_back({c.id, offset, number});
        offset += c.len;
      }
      plan_.files.push_back(std::move(planned));
      // Checked only once the file and all its places are in the plan, so no file is split between
      // two pieces.
      if (plan_.files.size() >= pieces_.most_files) hand_over();
    } else if (const auto* sub = std::get_if<tree::Folder>(&node.kind)) {
      // The contents come first, so that the folder stands after everything inside it in
      // Plan::folders. A folder whose tree won't load is still planned, besides being listed as
      // failed.
      tree_at(path, sub->tree);
      plan_.folders.push_back({path, node.mtime, node.mode, node.xattrs});
    } else {
      const std::string& target = std::get<tree::Link>(node.kind).target;
      // System calls read a target only up to its first NUL, so the link made would point
      // somewhere other than the saved one.
      if (target.find('\0') != std::string::npos) return fail(unsafe_name(target));
      plan_.links.push_back({path, target, node.mtime});
    }
    return {};
  }

  // A tree that won't load becomes a failure of its folder and isn't returned, so the folder's
  // siblings are still planned.
  void tree_at(const fs::path& folder, const Id16& tree_id) {
    if (halted_) return;
    Result<tree::Tree> tree = repo_.load_tree(tree_id);
    if (!tree) return fail_folder(folder, tree.error().full());
    entries(folder, *tree);
  }

  void entries(const fs::path& folder, const tree::Tree& tree) {
    std::set<std::string> folded;
    for (const tree::Node& n : tree.nodes) {
      if (halted_) return;
      // The first of the names that fold alike is planned and later ones are failures: after
      // "README", "readme" is skipped, and if it is a folder, so is everything in it. Unlike an
      // error from node(), a clash costs only that entry.
      if (plan_.case_insensitive &&
          !folded.insert(unicode::to_lower(utf8::lossy(n.name))).second) {
        const std::string path = (folder / n.name).string();
        plan_.failures.push_back(
            {path, "another name here differs from it only by case, and this disk can't hold both"});
        if (std::holds_alternative<tree::Folder>(n.kind)) plan_.failed_folders.push_back(path);
        if (std::holds_alternative<tree::Link>(n.kind)) plan_.failed_links.push_back(path);
        continue;
      }
      Result<void> planned = node(folder, n.name, n);
      // Entries planned before the refused one stay in the plan; those after it are not looked at.
      if (!planned) return fail_folder(folder, planned.error().full());
    }
  }

  // Hands the files planned so far over, once more at the end; the first
  // error it gives stops the planning and is the planning's error.
  Result<void> finish() {
    hand_over();
    if (halted_) return fail(*halted_);
    return {};
  }

 private:
  // A folder whose entries, or those from one on, can't be planned.
  void fail_folder(const fs::path& folder, std::string why) {
    plan_.failures.push_back({folder.string(), std::move(why)});
    plan_.failed_folders.push_back(folder.string());
  }

  // Without a receiver this does nothing and the plan simply grows. The planner never empties the
  // plan itself, and after an error the receiver isn't called again.
  void hand_over() {
    if (halted_ || !pieces_.each) return;
    if (Result<void> taken = pieces_.each(plan_); !taken) halted_ = taken.error();
  }

  repo::Repo& repo_;
  Plan& plan_;
  const PieceOptions& pieces_;
  std::optional<Error> halted_;
};

// A folder of a root's path as the pass found it, planned at `at`.
PlannedFolder path_folder(const fs::path& at, const repo::PathFolder& saved) {
  return {at, saved.mtime, saved.mode, {}, true};
}

// The folders of a root's path, `relative` under `destination` (the root's
// own folder and those above it), which no saved tree holds: planned from
// what the pass found of them, each once and all after the roots' trees, the
// deepest first. A root saved without them plans none.
class PathFolders {
 public:
  void add(const repo::Root& root, std::string_view relative, const fs::path& destination) {
    std::vector<std::string_view> parts = history::path_parts(relative);
    // Saved folders are matched to path parts by position, so the counts must agree. A number
    // added to the last part, as in "home/ann (2)", doesn't change the count.
    if (parts.size() != root.folders.size()) return;
    fs::path at = destination;
    for (size_t i = 0; i < parts.size(); ++i) {
      at /= std::string(parts[i]);
      // Roots "home/ann" and "home/bob" share "home", which is planned once, from the root that
      // was added first.
      if (seen_.insert(at).second) folders_.push_back(path_folder(at, root.folders[i]));
    }
  }
  void plan_into(Plan& plan) {
    // A deeper path has more components, so "/r/home/ann" (4, counting the leading "/") goes
    // before "/r/home" (3). This keeps each folder after the ones it holds.
    std::stable_sort(folders_.begin(), folders_.end(),
                     [](const PlannedFolder& a, const PlannedFolder& b) {
                       return depth(a.path) > depth(b.path);
                     });
    plan.folders.insert(plan.folders.end(), folders_.begin(), folders_.end());
  }

 private:
  static size_t depth(const fs::path& path) { return std::distance(path.begin(), path.end()); }
  std::set<fs::path> seen_;
  std::vector<PlannedFolder> folders_;
};

void plan_whole(Planner& planner, const repo::Snapshot& snapshot, const fs::path& destination,
                Plan& plan) {
  // The names of all roots are gathered before any is numbered, so that a number never takes a
  // later root's own name. With roots "/a", "/a" and "/a (2)", the second finds "a (2)" in `names`
  // and goes to "a (3)", and the third keeps its name.
  std::set<std::string> names;
  for (const repo::Root& root : snapshot.roots) {
    if (auto relative = relative_root(root.path)) names.insert(*relative);
  }
  std::set<std::string> taken;
  PathFolders path_folders;
  for (const repo::Root& root : snapshot.roots) {
    std::optional<std::string> relative = relative_root(root.path);
    // One refused root is a failure of its own and doesn't keep the others from being restored.
    if (!relative) {
      plan.failures.push_back(
          {root.path, fmt::format("refusing a folder saved as {}, which isn't a path from the "
                                  "top of a disk",
                                  root.path)});
      plan.failed_folders.push_back(root.path);
      continue;
    }
    std::string name = *relative;
    if (!taken.insert(name).second) {
      for (uint64_t n = 2;; ++n) {
        name = fmt::format("{} ({})", *relative, n);
        if (!names.contains(name)) break;
      }
      names.insert(name);
    }
    // Joining an empty name to the destination would add a trailing separator, so the destination
    // is used as it is.
    planner.tree_at(name.empty() ? destination : destination / name, root.tree);
    path_folders.add(root, name, destination);
  }
  // Has to wait for the last root: a folder above several roots must come after the contents of
  // each.
  path_folders.plan_into(plan);
}

// Where else the path was saved, for the error of a path this snapshot
// lacks: this computer's snapshots first, newest first, then the others'.
std::optional<repo::Snapshot> saved_elsewhere(repo::Repo& repo,
                                              const std::vector<repo::Snapshot>& list,
                                              const repo::Snapshot& restoring,
                                              std::string_view path) {
  auto holds = [&](const repo::Snapshot& s) {
    if (s.id == restoring.id) return false;
    for (const repo::Root& root : s.roots) {
      std::optional<std::string_view> rest = history::below_root(root.path, path);
      if (!rest) continue;
      Result<std::optional<tree::Node>> node = history::node_at(repo, root, *rest);
      // A snapshot that can't be read here counts as not holding the path. This search only
      // improves an error message, so its own errors are dropped.
      if (!node) return false;
      if (*node) return true;
    }
    return false;
  };
  std::vector<repo::Snapshot> own = history::own_snapshots(repo, list);
  // The list is walked from its back to meet the newest snapshot first.
  for (auto it = own.rbegin(); it != own.rend(); ++it) {
    if (holds(*it)) return *it;
  }
  std::set<std::string> own_ids;
  for (const repo::Snapshot& s : own) own_ids.insert(s.id);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (!own_ids.contains(it->id) && holds(*it)) return *it;
  }
  return std::nullopt;
}

Error missing_path(repo::Repo& repo, const repo::Snapshot& restoring, std::string_view path) {
  Error plain = Error::format("{} isn't in this backup", path);
  Result<std::vector<repo::Snapshot>> list = repo.snapshots(true);
  if (!list) return plain;
  std::optional<repo::Snapshot> found = saved_elsewhere(repo, *list, restoring, path);
  if (!found) return plain;
  std::string naming = At::naming(*found, *list);
  // Own snapshots are searched first, so another owner's snapshot turns up only when none of this
  // computer's was found to hold the path.
  if (restoring.owner() == repo.computer_id() && found->owner() != restoring.owner()) {
    return Error::format("This computer hasn't saved that. {}'s snapshot {} has it, and `--at {}` "
                         "restores it.",
                         found->host, found->seq, naming);
  }
  std::string where = found->owner() == restoring.owner()
                          ? fmt::format("Snapshot {}", found->seq)
                          : fmt::format("{}'s snapshot {}", found->host, found->seq);
  return Error::format("{} isn't in snapshot {}. {} has it, and `--at {}` restores it.", path,
                       restoring.seq, where, naming);
}

// A backed-up folder restored onto its own path is that folder, which its
// tree doesn't hold: it is given its saved mode and time, as a whole
// restore gives them. Anywhere else the folder its entries land in is the
// person's, and stays as it is. None for a root saved without them.
std::optional<PlannedFolder> onto_itself(const repo::Root& root, const fs::path& destination) {
  std::vector<std::string_view> parts = history::path_parts(root.path);
  if (root.folders.empty() || root.folders.size() != parts.size()) return std::nullopt;
  // The comparison is of text after "." and ".." are folded away: "/home/x/../ann" matches
  // "/home/ann", but symbolic links are not followed. The parts are views into the temporary path,
  // so they have to be compared within this statement.
  if (history::path_parts(destination.lexically_normal().native()) != parts) return std::nullopt;
  return path_folder(destination, root.folders.back());
}

// The path may lie in more than one root. The first match lands in the destination under its own
// name and later ones get a number; `matches` counts only roots that really held the path.
Result<void> plan_path(Planner& planner, repo::Repo& repo, const repo::Snapshot& snapshot,
                       std::string_view path, const fs::path& destination, Plan& plan) {
  std::vector<std::string_view> asked = history::path_parts(path);
  // The name for later matches when the path is a root itself. A path without a usable last part,
  // such as "/", uses "backup".
  std::string base =
      !asked.empty() && ordinary(asked.back()) ? std::string(asked.back()) : "backup";
  std::set<std::string> used;
  uint64_t matches = 0;
  auto next_name = [&](std::string_view name, bool folder) {
    std::string chosen;
    // The second match starts at 2, the third at 3, and each moves on past names already in use.
    for (uint64_t n = matches + 1;; ++n) {
      chosen = numbered(name, n, folder);
      if (!used.contains(chosen)) break;
    }
    used.insert(chosen);
    return chosen;
  };
  for (const repo::Root& root : snapshot.roots) {
    if (!relative_root(root.path)) continue;
    std::optional<std::string_view> rest = history::below_root(root.path, path);
    if (!rest) continue;
    // A root's tree that won't load ends the planning here, where plan_whole would record a
    // failure and go on.
    tree::Tree top = FL_TRY(repo.load_tree(root.tree));
    if (history::path_parts(*rest).empty()) {
      if (matches == 0) {
        // The first match's entries lie directly in the destination, so their names are taken. If
        // "docs" holds an entry "docs (2)", a second match goes into "docs (3)".
        for (const tree::Node& n : top.nodes) used.insert(n.name);
        planner.entries(destination, top);
        // Added after the entries, to keep the folder behind everything inside it.
        if (auto itself = onto_itself(root, destination)) plan.folders.push_back(*itself);
      } else {
        planner.entries(destination / next_name(base, true), top);
      }
    } else {
      std::optional<tree::Node> node = FL_TRY(history::node_below(repo, std::move(top), *rest));
      if (!node) continue;
      std::string name = node->name;
      if (matches == 0) {
        used.insert(name);
      } else {
        name = next_name(name, std::holds_alternative<tree::Folder>(node->kind));
      }
      FL_CHECK(planner.node(destination, name, *node));
    }
    ++matches;
  }
  if (matches == 0) return fail(missing_path(repo, snapshot, path));
  return {};
}

}  // namespace

std::span<const Place> Plan::places_of(const Id16& id) const {
  // Only the ids are compared, so the zeros in the probe don't matter. The planner appends places
  // file by file, so they must be sorted before this is called; an id with no places gives an
  // empty span.
  auto [from, to] = std::equal_range(places.begin(), places.end(), Place{id, 0, 0},
                                     [](const Place& a, const Place& b) { return a.id < b.id; });
  return {from, to};
}

Result<void> plan_in_pieces(repo::Repo& repo, const repo::Snapshot& snapshot,
                            const std::optional<std::string>& path, const fs::path& destination,
                            Plan& plan, const PieceOptions& pieces) {
  // Must be set before planning starts, as Planner::entries reads it to find names that clash.
  plan.case_insensitive = platform::case_blind(destination);
  Planner planner(repo, plan, pieces);
  if (path) {
    // An error here skips finish(), so no last piece is handed over; pieces already given to
    // `each` are not taken back.
    FL_CHECK(plan_path(planner, repo, snapshot, *path, destination, plan));
  } else {
    plan_whole(planner, snapshot, destination, plan);
  }
  return planner.finish();
}

Result<Plan> plan(repo::Repo& repo, const repo::Snapshot& snapshot,
                  const std::optional<std::string>& path, const fs::path& destination) {
  Plan plan;
  // The empty options have no receiver, so the whole plan stays in memory and comes back in one
  // piece.
  FL_CHECK(plan_in_pieces(repo, snapshot, path, destination, plan, {}));
  return plan;
}

std::string quoted(std::string_view name) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  for (size_t at = 0; at < name.size();) {
    unsigned char c = p[at];
    int n = utf8::scan(p + at, name.size() - at);
    // A negative result is the number of bytes that are not UTF-8, and each is written on its own:
    // a lone 0xe9 becomes \xe9.
    if (n < 0) {
      for (int i = 0; i < -n; ++i) out += fmt::format("\\x{:02x}", p[at + static_cast<size_t>(i)]);
      at += static_cast<size_t>(-n);
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      // A character of several bytes is copied whole; its first byte is 0x80 or more, so it
      // matches none of the cases above.
      out.append(name.substr(at, static_cast<size_t>(n)));
    }
    at += static_cast<size_t>(n);
  }
  return out + "\"";
}

}  // namespace ferrolune::restore
