// What the backup holds of the past: which snapshots are this computer's,
// the saved versions of one path with how long each stays, and where a name
// or path occurs in the saved trees.
//
// Nothing here writes to storage or to the state folder; the only look at
// the computer itself is whether a path still exists on disk (to tell a
// deleted path from one that is no longer backed up, or one on a drive that
// is away). Snapshot lists come as `repo::Repo::snapshots` gives them, oldest
// first, unless a function says otherwise.
//
// The retention policy is built elsewhere; version history takes its answer
// (until when each snapshot is kept) as a function.
//
// Thread-safety: everything runs on the caller's thread; `search` holds the
// handle's work lock for reading around each tree load only, so that a long
// search does not hold a prune off for its whole length.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/repo/repo.h"
#include "core/repo/tree.h"
#include "core/restore/history_results.h"

namespace ferrolune::history {

// This computer's snapshots, in list order; with none, those of the computer
// that saved the newest snapshot.
std::vector<repo::Snapshot> own_snapshots(const repo::Repo& repo,
                                          std::vector<repo::Snapshot> snapshots);

// The other computers of `all`, each named by its newest snapshot, newest
// first.
std::vector<OtherComputer> other_computers(const std::vector<repo::Snapshot>& all,
                                           const std::vector<repo::Snapshot>& own);

inline constexpr std::string_view kNothingYet = "nothing has been backed up yet";

// The failure of a look at this computer's newest snapshot when it has
// none: kNothingYet when `all` is empty, else that this
// computer hasn't backed up yet and how `--at` picks each other computer's
// newest, as a search names them.
Error nothing_of_own(const std::vector<repo::Snapshot>& all);

// The node at `relative` (parts separated by "/") under the root; none when a
// part is missing, a part before the last is not a folder, or nothing is
// named (a root has no node). A tree that does not load is the error.
Result<std::optional<tree::Node>> node_at(repo::Repo& repo, const repo::Root& root,
                                          std::string_view relative);

// The same below a tree already loaded.
Result<std::optional<tree::Node>> node_below(repo::Repo& repo, tree::Tree tree,
                                             std::string_view relative);

// The non-empty parts of a path between "/" separators.
std::vector<std::string_view> path_parts(std::string_view path);

// Whether `path` lies under a backed-up folder of a drive whose folder cannot
// be examined now.
bool drive_away(const std::vector<repo::Snapshot>& snapshots, std::string_view path);

// Whether `root` is `path` or a folder above it, whole parts compared; the
// rest of the path below the root.
std::optional<std::string_view> below_root(std::string_view root, std::string_view path);

// Until when the retention policy keeps each snapshot of the list, counted
// from `since`; a snapshot kept without end has no entry.
using KeptUntil = std::function<std::map<std::string, uint64_t>(
    const std::vector<repo::Snapshot>& snapshots, uint64_t since)>;

// The saved versions of `path` over `snapshots`, by seq.
Result<FileHistory> file_history(repo::Repo& repo, const std::vector<repo::Snapshot>& snapshots,
                                 const KeptUntil& kept_until, uint64_t now,
                                 std::string_view path);

// Asked before each folder a search reads; an error ends the search.
using Stop = std::function<Result<void>()>;

// Names (or, for a query holding "/", full paths) matching the query in
// either Unicode form and any case, over `snapshots` newest first; at most
// `limit` hits (at least 1), best first.
Result<Found> search(repo::Repo& repo, const std::vector<repo::Snapshot>& snapshots,
                     std::string_view query, uint64_t limit, const Stop& stop);

// The lower-cased name into `scratch`: ASCII alone by a table, anything else
// read as UTF-8 and lower-cased character by character, each byte that isn't
// UTF-8 turned into a private-use character of its own (U+10FF80 to
// U+10FFFF).
void lowercase_name(std::string_view name, std::string& scratch);

}  // namespace ferrolune::history
