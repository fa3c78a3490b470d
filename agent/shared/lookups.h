// Read-only lookups over the snapshots that the agent's `snapshots`, `ls`
// and `saved` answers and the front end's own `snapshots`, `ls` and `why`
// share: the list of snapshots, the snapshot a listing looks at, one
// folder as a snapshot saved it, and whether this computer's newest
// snapshot holds a path.
//
// Paths are compared with the snapshot's roots whole part by whole part;
// when several roots hold the asked folder their listings are merged, the
// first root in the snapshot's order winning a name two of them hold.
// Failures are texts for people, or a storage or tree failure passed on.
//
// Nothing here writes or locks: callers that share the handle with a prune
// hold its work lock for reading around a lookup. Thread-safety: no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/records/listing.h"
#include "core/records/restore_requests.h"
#include "core/records/settings_requests.h"
#include "core/records/upkeep_shapes.h"
#include "core/repo/repo.h"
#include "core/restore/at.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kNotInBackup = "that folder isn't in this backup";
inline constexpr std::string_view kNotInVersion = "that folder isn't in this version";
inline constexpr std::string_view kNotAFolder = "that isn't a folder";
inline constexpr std::string_view kNothingByThen = "nothing had been backed up by then";

// The `snapshots` reply: every snapshot as stored, the short list shown,
// and which of them are this computer's.
Result<records::SnapshotsReply> snapshots_for(repo::Repo& repo, const records::NoKeys& request);

// The snapshot of `list` (sorted as listed) that the agent's `ls` looks at,
// by the first rule that applies: the one `at` names (several: the pick's
// refusal; none: "no snapshot {}"); else, given a `time` in
// unix seconds, the newest of this computer's saved at or before it
// (kNothingByThen when none); else this computer's newest, as the front
// end's `ls` picks it (`latest_own`; history::nothing_of_own when none).
Result<repo::Snapshot> snapshot_to_list(const repo::Repo& repo, std::vector<repo::Snapshot> list,
                                        const std::optional<restore::At>& at,
                                        std::optional<uint64_t> time);

// The `ls` reply of both the agent and the front end: the folder the request
// names as `chosen` saved it, or without a path `chosen`'s first backed-up
// folder (none when it backed up none, which lists as no folder would).
// `list` is every snapshot as listed, which the failures name snapshots
// within. Where `chosen` holds the path as a file, the failure says so and
// names `versions` and `restore` with the `--at` of `chosen`; where this
// computer's newest (no snapshot asked for) lacks a folder that another
// computer's newest has, it names that snapshot and its `--at`. Entries
// are in tree order; a name that isn't UTF-8 is replaced in `name` and kept
// whole in `name_base64`.
Result<records::LsReply> listing_of(repo::Repo& repo, const std::vector<repo::Snapshot>& list,
                                    const repo::Snapshot& chosen,
                                    const records::LsRequest& request);

// Whether this computer's newest snapshot holds the path and, once it has
// one, its `seq`; when the snapshot holds the path, also the saved
// `mtime_ns`. Lists storage afresh.
Result<records::SavedReply> saved_of(repo::Repo& repo, std::string_view path);

// The newest snapshot of `list` (sorted as listed) that this computer saved;
// none when it saved none, whoever else did.
std::optional<repo::Snapshot> latest_own(const repo::Repo& repo, std::vector<repo::Snapshot> list);

// Whether this computer saved the snapshot: under its id, or under an
// earlier set-up of it that a recovery here took over. Any other snapshot
// is another computer's, named by its host wherever it is shown.
bool this_computers(const repo::Repo& repo, const repo::Snapshot& snapshot);

// The computer a restore brings a snapshot back from, when the person is to
// be told: the chosen snapshot's host when no snapshot was named and the one
// found is another computer's: not one this computer took over that has its
// name, which is this computer under an earlier set-up. Named, it is what was
// asked for: none.
std::optional<std::string> restored_from(const repo::Repo& repo, const repo::Snapshot& chosen,
                                         bool named);

// The roots' paths in order.
std::vector<std::string> root_paths(const std::vector<repo::Root>& roots);

}  // namespace ferrolune::daemon
