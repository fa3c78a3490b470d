/*
 * Gathers reports of changed folders into one pending record that a backup pass takes in a single
 * step. Reports come in through on_changes, and poke adds a request for a pass; both write under
 * the shared mutex and then wake the waiters. The wait functions block on that record, and take
 * swaps it for an empty one that keeps the cursor. When reports are lost or too many folders pile
 * up, a rescan flag replaces the exact list. A new watcher can take over an older one's record, so
 * what was pending there isn't dropped.
 */
#include "core/backup/watcher.h"

#include <algorithm>
#include <thread>

#include "core/backup/config.h"

namespace ferrolune::watch {
namespace fs = std::filesystem;

namespace {

// Slept after a flush and before the record is swapped out, so that reports still on their way can
// land in it.
constexpr std::chrono::milliseconds kSettle{50};
constexpr std::chrono::seconds kHistoryWait{5};

void sort_unique(std::vector<fs::path>& paths) {
  // fs::path compares component by component.
  std::stable_sort(paths.begin(), paths.end());
  // std::unique removes neighbours only, so the sort has to come first.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

bool ignored(const std::vector<fs::path>& places, const fs::path& folder) {
  return std::ranges::any_of(places, [&](const fs::path& place) {
    return backup::path_within(folder.native(), place.native());
  });
}

void on_changes(Shared& shared, const platform::Clock& clock, const std::vector<fs::path>& places,
                platform::TreeChanges changes) {
  // Done before taking the mutex, so that filtering a long list doesn't hold up the waiters.
  std::erase_if(changes.folders, [&](const fs::path& folder) { return ignored(places, folder); });
  uint64_t now = clock.unix_seconds();
  {
    MutexLock lock(shared.mutex);
    // Counts the events of ignored folders too, so the cursor can move without a path being added.
    shared.pending.cursor += changes.events;
    shared.pending.rescan |= changes.lost;
    for (fs::path& folder : changes.folders) add_path(shared.pending, std::move(folder), now);
  }
  shared.changed.notify_all();
}

// Waits on `shared.changed` until `done` holds of the pending state or
// `timeout` has passed.
template <class Done>
void wait_until(Shared& shared, std::chrono::nanoseconds timeout, Done done) {
  MutexLock lock(shared.mutex);
  // The condition is tested before sleeping and after each wake, so a change made earlier isn't
  // missed. The caller isn't told whether the time ran out.
  shared.changed.wait_for(lock, timeout,
                          [&]() FL_REQUIRES(shared.mutex) { return done(shared.pending); });
}

}  // namespace

// The caller must hold the mutex that guards the record.
void add_path(Taken& pending, fs::path path, uint64_t now) {
  // Set before the duplicate check and kept when the list is cleared, so it marks the oldest
  // change not yet taken.
  if (!pending.first_change) pending.first_change = now;
  if (!pending.paths.empty() && pending.paths.back() == path) return;
  pending.paths.push_back(std::move(path));
  // Sorting when the list has doubled keeps its cost per path small while
  // bounding what a burst of changes in a few folders holds until the pass.
  if (pending.paths.size() < std::clamp(2 * pending.distinct, kCompactFloor, kCompactAt)) return;
  sort_unique(pending.paths);
  // Too many even without duplicates: the list gives way to a rescan. Its distinct count returns
  // to 0, so the next compaction is due at kCompactFloor again.
  if (pending.paths.size() >= kRescanAt) {
    pending.paths.clear();
    pending.rescan = true;
  }
  pending.distinct = pending.paths.size();
}

std::unique_ptr<Watcher> Watcher::make(const std::vector<fs::path>& folders, std::optional<uint64_t> cursor,
                                       Options options) {
  // The callback below shares ownership of this state and doesn't refer to the Watcher, so it
  // stays valid whichever of them goes first.
  auto shared = std::make_shared<Shared>();
  {
    MutexLock lock(shared->mutex);
    shared->pending.cursor = cursor.value_or(0);
    // Nothing replays what happened while no watcher ran: a start from a
    // cursor has its history at once, and it is incomplete.
    shared->pending.history_done = cursor.has_value();
    shared->pending.rescan = cursor.has_value();
  }
  const platform::Clock* clock = options.clock;
  std::unique_ptr<Watcher> watcher(new Watcher(shared, clock));
  platform::InotifyTree::Options tree_options{.skip = options.state_folder,
                                              .before_read = std::move(options.before_read),
                                              .most_watches = options.most_watches};
  watcher->tree_ = platform::InotifyTree::start(
      folders,
      [shared, clock, places = std::move(options.ignored)](platform::TreeChanges changes) {
        on_changes(*shared, *clock, places, std::move(changes));
      },
      std::move(tree_options));
  if (!watcher->tree_) return nullptr;
  if (watcher->tree_->lost_at_start()) {
    // The callback may already be running on another thread, so the lock is needed even before the
    // watcher is returned.
    MutexLock lock(shared->mutex);
    shared->pending.rescan = true;
  }
  return watcher;
}

Watcher::Watcher(std::shared_ptr<Shared> shared, const platform::Clock* clock)
    : shared_(std::move(shared)), clock_(clock) {}

Watcher::~Watcher() = default;

void Watcher::poke(bool full) {
  {
    MutexLock lock(shared_->mutex);
    shared_->pending.poked = true;
    // A later poke that isn't full doesn't cancel an earlier full one.
    shared_->pending.full |= full;
  }
  shared_->changed.notify_all();
}

void Watcher::wait(std::chrono::nanoseconds timeout) {
  wait_until(*shared_, timeout,
             [](const Taken& p) { return !p.paths.empty() || p.rescan || p.poked; });
}

void Watcher::wait_for_poke(std::chrono::nanoseconds timeout) {
  wait_until(*shared_, timeout, [](const Taken& p) { return p.poked; });
}

Taken Watcher::take() {
  MutexLock lock(shared_->mutex);
  if (shared_->pending.poked) {
    // on_changes needs this mutex to deliver what the flush brings out; holding it here would keep
    // those changes out of the pass.
    lock.unlock();
    tree_->flush();
    std::this_thread::sleep_for(kSettle);
    lock.lock();
  }
  // Changes that arrive after the swap belong to the next pass.
  Taken taken = std::exchange(shared_->pending, Taken{});
  shared_->pending.cursor = taken.cursor;  // the cursor only grows
  lock.unlock();
  // Folders past the watch limit tell nothing, so this pass must look
  // through everything; it covers what changed before they get a watch.
  taken.unwatched = tree_->blind();
  if (taken.unwatched) tree_->watch_again();
  // add_path compacts only now and then, so the list may still hold duplicates.
  sort_unique(taken.paths);
  return taken;
}

Coverage Watcher::coverage() const { return {tree_->watched(), tree_->blind()}; }

std::pair<size_t, std::optional<uint64_t>> Watcher::waiting() {
  MutexLock lock(shared_->mutex);
  // The count may include duplicates not yet compacted.
  return {shared_->pending.paths.size(), shared_->pending.first_change};
}

bool Watcher::poked() {
  MutexLock lock(shared_->mutex);
  return shared_->pending.poked;
}

bool Watcher::take_over_from(Watcher& older) {
  tree_->flush();
  bool history_done;
  {
    wait_until(*shared_, kHistoryWait, [](const Taken& p) { return p.history_done; });
    MutexLock lock(shared_->mutex);
    history_done = shared_->pending.history_done;
  }
  older.tree_->flush();
  std::this_thread::sleep_for(kSettle);
  Taken moved;
  {
    MutexLock lock(older.shared_->mutex);
    // The two mutexes are held one after the other, not together, so the order of locking can't
    // cause a deadlock.
    moved = std::exchange(older.shared_->pending, Taken{});
  }
  {
    MutexLock lock(shared_->mutex);
    Taken& p = shared_->pending;
    if (moved.first_change) {
      // The earlier of the two times stays, so the handover doesn't make waiting changes look
      // newer.
      p.first_change = p.first_change ? std::min(*p.first_change, *moved.first_change) : moved.first_change;
    }
    uint64_t now = p.first_change.value_or(clock_->unix_seconds());
    for (fs::path& path : moved.paths) add_path(p, std::move(path), now);
    p.rescan |= moved.rescan;
    p.poked |= moved.poked;
    p.full |= moved.full;
    p.cursor = std::max(p.cursor, moved.cursor);
  }
  shared_->changed.notify_all();
  // Tells whether this watcher's history was complete within kHistoryWait; the older record is
  // moved either way.
  return history_done;
}

void Watcher::pass_poke_on_to(Watcher& other) {
  bool poked, full;
  {
    MutexLock lock(shared_->mutex);
    poked = shared_->pending.poked;
    full = shared_->pending.full;
  }
  // Called after the lock is released, as poke takes the other watcher's mutex. The poke stays
  // pending here too.
  if (poked) other.poke(full);
}

fs::path resolve(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  // canonical fails for a path that doesn't exist or can't be reached; the folder is then used as
  // given.
  return ec ? folder : real;
}

}  // namespace ferrolune::watch
