/*
 * Looks up saved history by name or by path, and reads recent entries of the activity record. The
 * request functions turn down a missing query or path, fill in defaults and hand on to functions
 * that can also be called directly. Unless a point in time picks one snapshot, a lookup lists them
 * all, narrows them to this computer's own and names the rest in `others`. Exact path bytes are
 * set beside the hits before a reply and put back into the paths after it is read.
 */
#include "agent/shared/search.h"

#include <mutex>
#include <shared_mutex>

#include "agent/shared/upkeep.h"
#include "base/visible.h"
#include "core/records/path_text.h"
#include "core/state/loader.h"

namespace ferrolune::daemon {
namespace {

// The test returned holds a reference to `cancel`, so `cancel` must outlive it. An empty `cancel`
// counts as false and lets the search run to its end.
history::Stop stop_when(const Cancel& cancel) {
  return [&cancel]() -> Result<void> {
    if (cancel && cancel()) return fail(Error::text(std::string(kSearchCancelled)));
    return {};
  };
}

template <class Item>
void take_exact_path(Item& item) {
  // Bytes that can't be decoded leave the path as it was. The field is cleared in either case, so
  // a second call changes nothing.
  if (!item.path_base64) return;
  item.path = records::from_exact(*item.path_base64).value_or(item.path);
  item.path_base64.reset();
}

template <class Item>
void take_exact_paths_of(std::vector<Item>& items) {
  for (Item& item : items) take_exact_path(item);
}

Result<history::Found> search_as_typed(repo::Repo& repo, std::string_view query,
                                       const std::optional<restore::At>& at,
                                       std::optional<uint64_t> limit, const Cancel& cancel) {
  const uint64_t most = limit.value_or(kSearchLimit);
  std::vector<repo::Snapshot> all = FL_TRY(repo.snapshots(true));
  if (at) {
    // A pick that fails ends the search with its own error. The copy of the list is handed over
    // because pick_one is called on a list of its own; `others` is filled in only further down,
    // for searches without a point in time.
    const repo::Snapshot picked = FL_TRY(at->pick_one(clone_snapshot_list(all)));
    return history::search(repo, collect_search_records({std::cref(picked)}), query, most,
                           stop_when(cancel));
  }
  // `all` is needed again for other_computers below, so own_snapshots is given a copy.
  std::vector<repo::Snapshot> own = history::own_snapshots(repo, clone_snapshot_list(all));
  // The search takes the newest first: the first snapshot it reads is what
  // "current" means, and a hit names the newest snapshot that holds it.
  std::vector<repo::Snapshot> newest_first(own.rbegin(), own.rend());
  history::Found found =
      FL_TRY(history::search(repo, newest_first, query, most, stop_when(cancel)));
  found.others = history::other_computers(all, own);
  return found;
}

}  // namespace

Result<history::Found> search(repo::Repo& repo, std::string_view query,
                              const std::optional<restore::At>& at,
                              std::optional<uint64_t> limit, const Cancel& cancel) {
  history::Found found = FL_TRY(search_as_typed(repo, query, at, limit, cancel));
  // One match as typed is enough to stop here, so the second reading can't mix its hits with those
  // of the first.
  if (found.total != 0) return found;
  // A name copied from the screen, where bytes that aren't UTF-8 are shown
  // escaped, means what it shows; typed as it is, it matched nothing.
  std::optional<std::string> shown_as = visible::other_reading(query);
  if (!shown_as) return found;
  // The second search lists the snapshots anew and keeps the same point in time, limit and cancel
  // test. A query with another reading that matches nothing therefore costs two full searches.
  return search_as_typed(repo, *shown_as, at, limit, cancel);
}

Result<history::Found> search_for(repo::Repo& repo, const records::SearchRequest& request,
                                  const Cancel& cancel) {
  if (!request.query) return fail("{}", kWhatToLookFor);
  return search(repo, *request.query, restore::At::named(request.seq, request.snapshot),
                request.limit, cancel);
}

Result<history::FileHistory> versions_for(repo::Repo& repo, const config::Home& home,
                                          const records::VersionsRequest& request) {
  if (!request.path) return fail("{}", kWhichFile);
  // Loaded without the checks, so that a setting which would fail them does not keep the versions
  // from being listed.
  config::Config config = FL_TRY(config::load_unchecked(home));
  return versions_of(repo, retention_of(config), *request.path);
}

Result<history::FileHistory> versions_of(repo::Repo& repo, const retention::Retention& policy,
                                         std::string_view path) {
  std::vector<repo::Snapshot> all = FL_TRY(repo.snapshots(true));
  std::vector<repo::Snapshot> own = history::own_snapshots(repo, clone_snapshot_list(all));
  // Judged over every snapshot, as a prune judges them: a computer taken
  // over may have saved since, and its later snapshots thin out what this
  // computer counts as its own.
  history::KeptUntil kept = [&](const std::vector<repo::Snapshot>&, uint64_t since) {
    // The list that file_history passes in is ignored in favour of `all`. That list, `policy` and
    // `repo` are held by reference, so they must live until the walk returns.
    return policy.kept_until_past(all, since, repo.former_computers());
  };
  // Declared outside the braces so that the lock is let go as soon as the walk ends; naming the
  // other computers needs only the lists already in hand.
  history::FileHistory found;
  {
    // A prune must not take trees away under the walk.
    ReaderLock hold(repo.work_lock());
    found = FL_TRY(history::file_history(repo, own, kept, repo.clock().unix_seconds(), path));
  }
  found.others = history::other_computers(all, own);
  return found;
}

std::vector<activity::Entry> recent_activity(const keys::Keys& keys, uint64_t days, uint64_t limit,
                                             const config::Home& home,
                                             const platform::Clock& clock) {
  Result<std::filesystem::path> folder = config::app_support_dir(home);
  if (!folder) return {};
  uint64_t since = activity::window_start(clock.unix_seconds(), days);
  return activity::recent(*folder, keys, since, static_cast<size_t>(limit));
}

records::ActivityReply activity_for(const keys::Keys& keys, const records::ActivityRequest& request,
                                    const config::Home& home, const platform::Clock& clock) {
  // Each default stands on its own: a request that gives 7 days and no limit gets at most 200
  // entries from those 7 days.
  return {recent_activity(keys, request.days.value_or(kActivityDays),
                          request.limit.value_or(kActivityLimit), home, clock)};
}

void keep_exact_paths(history::Found& found) {
  for (history::Hit& hit : found.hits) hit.path_base64 = records::exact_bytes(hit.path);
}

void take_exact_paths(history::Found& found) { take_exact_paths_of(found.hits); }

void take_exact_paths(std::vector<activity::Entry>& entries) {
  // An item without exact bytes, such as those report_of makes for `left`, keeps its path as it
  // is.
  for (activity::Entry& e : entries) {
    take_exact_paths_of(e.saved);
    take_exact_paths_of(e.problems);
    take_exact_paths_of(e.left);
    take_exact_paths_of(e.kept_out);
  }
}

std::vector<repo::Snapshot> clone_snapshot_list(const std::vector<repo::Snapshot>& snapshots) {
  return snapshots;
}

std::vector<repo::Snapshot> collect_search_records(
    const std::vector<std::reference_wrapper<const repo::Snapshot>>& snapshots) {
  // The range constructor copies each snapshot out of its wrapper, so the referenced snapshots
  // need to live only until this returns.
  return {snapshots.begin(), snapshots.end()};
}

}  // namespace ferrolune::daemon
