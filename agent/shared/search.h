// The history lookups that the agent's `search`, `versions` and `activity`
// answers are made of, shared with the front end when it does that work
// itself: a search by name, the saved versions of one path, and the recent
// entries of the activity record.
//
// A search or a versions lookup without a point in time reads only this
// computer's snapshots (or, when it has none, those of the computer that
// saved the newest); the other computers are only named in `others`, so
// that a backup shared by several computers stays quick to look through.
// Nothing here writes to storage or the state folder.
//
// Texts: "no snapshot {}" when no snapshot has the number (and id prefix)
// asked for, "the search was cancelled" when the cancel test says stop. Storage and tree failures pass through with their own texts.
//
// Thread-safety: runs on the caller's thread and shares nothing but the
// handle. The search holds the handle's work lock for reading around each
// folder it loads; the versions lookup holds it around its walk, so the
// caller must not hold it already.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/records/restore_requests.h"
#include "core/repo/repo.h"
#include "core/restore/at.h"
#include "core/restore/history.h"
#include "core/restore/history_results.h"
#include "core/state/activity.h"
#include "core/state/state_folder.h"
#include "core/upkeep/retention.h"
#include "platform/clock.h"

namespace ferrolune::daemon {

inline constexpr uint64_t kSearchLimit = 200;
inline constexpr uint64_t kActivityDays = 30;
inline constexpr uint64_t kActivityLimit = 200;
inline constexpr std::string_view kWhichFile = "which file?";
inline constexpr std::string_view kWhatToLookFor = "what should it look for?";
inline constexpr std::string_view kSearchCancelled = "the search was cancelled";

// Asked before each folder a search reads: true to stop.
using Cancel = std::function<bool()>;

// Names matching `query` at the point in time `at` (its one snapshot), or
// over this computer's snapshots with the other computers in `others`. At
// most `limit` hits, 200 when none is given. A query that matches nothing
// as typed is read as shown (base/visible.h), so that a name copied from
// the screen with its escapes finds what it shows.
Result<history::Found> search(repo::Repo& repo, std::string_view query,
                              const std::optional<restore::At>& at,
                              std::optional<uint64_t> limit, const Cancel& cancel);

// The `search` request answered: kWhatToLookFor without a query, else the
// search above at the point in time it names.
Result<history::Found> search_for(repo::Repo& repo, const records::SearchRequest& request,
                                  const Cancel& cancel);

// Every saved version of `path` in this computer's snapshots, how long each
// stays under `policy` counted from now (the handle's clock), whether the
// path is deleted, left or away, and the other computers not looked
// through.
Result<history::FileHistory> versions_of(repo::Repo& repo, const retention::Retention& policy,
                                         std::string_view path);

// The `versions` request answered: kWhichFile without a path, else the
// versions above under the retention of the settings in `home`.
Result<history::FileHistory> versions_for(repo::Repo& repo, const config::Home& home,
                                          const records::VersionsRequest& request);

// At most `limit` entries of the last `days` days, newest first; nothing
// when there is no home folder.
std::vector<activity::Entry> recent_activity(const keys::Keys& keys, uint64_t days, uint64_t limit,
                                             const config::Home& home = config::real_home(),
                                             const platform::Clock& clock = platform::system_clock());

// The `activity` request answered: at most `limit` entries (kActivityLimit
// when not given) of the last `days` days (kActivityDays).
records::ActivityReply activity_for(const keys::Keys& keys, const records::ActivityRequest& request,
                                    const config::Home& home = config::real_home(),
                                    const platform::Clock& clock = platform::system_clock());

// Before a reply: the exact bytes beside each hit's path that isn't UTF-8.
// After reading one: each such path made its exact bytes again, so that the
// front end shows a hit as it shows one it found itself.
void keep_exact_paths(history::Found& found);
void take_exact_paths(history::Found& found);
// The same for activity entries, which keep the exact bytes from the pass
// that recorded them.
void take_exact_paths(std::vector<activity::Entry>& entries);

// Copies, so that a lookup can hand a list it owns to the history code.
std::vector<repo::Snapshot> clone_snapshot_list(const std::vector<repo::Snapshot>& snapshots);
std::vector<repo::Snapshot> collect_search_records(
    const std::vector<std::reference_wrapper<const repo::Snapshot>>& snapshots);

}  // namespace ferrolune::daemon
