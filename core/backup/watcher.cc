#include "core/backup/watcher.h"

#include <algorithm>
#include <thread>

namespace ferrolune::watch {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kSettle{50};
constexpr std::chrono::seconds kHistoryWait{5};

void sort_unique(std::vector<fs::path>& paths) {
  // fs::path compares component by component.
  std::stable_sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

void on_changes(Shared& shared, const platform::Clock& clock, platform::TreeChanges changes) {
  uint64_t now = clock.unix_seconds();
  {
    std::lock_guard lock(shared.mutex);
    shared.cursor += changes.events;
    shared.rescan |= changes.lost;
    for (fs::path& folder : changes.folders) add_path(shared, std::move(folder), now);
  }
  shared.changed.notify_all();
}

// Waits on `shared.changed` until `done` holds or `timeout` has passed.
template <class Done>
void wait_until(Shared& shared, std::chrono::nanoseconds timeout, Done done) {
  std::unique_lock lock(shared.mutex);
  shared.changed.wait_for(lock, timeout, [&] { return done(); });
}

}  // namespace

void add_path(Shared& shared, fs::path path, uint64_t now) {
  if (!shared.first_change) shared.first_change = now;
  shared.paths.push_back(std::move(path));
  if (shared.paths.size() < kCompactAt) return;
  sort_unique(shared.paths);
  if (shared.paths.size() >= kRescanAt) {
    shared.paths.clear();
    shared.rescan = true;
  }
}

std::unique_ptr<Watcher> Watcher::make(const std::vector<fs::path>& folders, std::optional<uint64_t> cursor,
                                       Options options) {
  auto shared = std::make_shared<Shared>();
  shared->cursor = cursor.value_or(0);
  // Nothing replays what happened while no watcher ran: a start from a
  // cursor has its history at once, and it is incomplete.
  shared->history_done = cursor.has_value();
  shared->rescan = cursor.has_value();
  const platform::Clock* clock = options.clock;
  std::unique_ptr<Watcher> watcher(new Watcher(shared, clock));
  platform::InotifyTree::Options tree_options{.skip = options.state_folder,
                                              .before_read = std::move(options.before_read)};
  watcher->tree_ = platform::InotifyTree::start(
      folders, [shared, clock](platform::TreeChanges changes) { on_changes(*shared, *clock, std::move(changes)); },
      std::move(tree_options));
  if (!watcher->tree_) return nullptr;
  if (watcher->tree_->lost_at_start()) {
    std::lock_guard lock(shared->mutex);
    shared->rescan = true;
  }
  return watcher;
}

Watcher::Watcher(std::shared_ptr<Shared> shared, const platform::Clock* clock)
    : shared_(std::move(shared)), clock_(clock) {}

Watcher::~Watcher() = default;

void Watcher::poke(bool full) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->poked = true;
    shared_->full |= full;
  }
  shared_->changed.notify_all();
}

void Watcher::wait(std::chrono::nanoseconds timeout) {
  Shared& s = *shared_;
  wait_until(s, timeout, [&] { return !s.paths.empty() || s.rescan || s.poked; });
}

void Watcher::wait_for_poke(std::chrono::nanoseconds timeout) {
  Shared& s = *shared_;
  wait_until(s, timeout, [&] { return s.poked; });
}

Taken Watcher::take() {
  std::unique_lock lock(shared_->mutex);
  if (shared_->poked) {
    lock.unlock();
    tree_->flush();
    std::this_thread::sleep_for(kSettle);
    lock.lock();
  }
  Shared& s = *shared_;
  Taken taken{.first_change = std::exchange(s.first_change, std::nullopt),
              .paths = std::exchange(s.paths, {}),
              .cursor = s.cursor,
              .rescan = std::exchange(s.rescan, false),
              .poked = std::exchange(s.poked, false),
              .full = std::exchange(s.full, false),
              .history_done = std::exchange(s.history_done, false)};
  lock.unlock();
  sort_unique(taken.paths);
  return taken;
}

std::pair<size_t, std::optional<uint64_t>> Watcher::waiting() {
  std::lock_guard lock(shared_->mutex);
  return {shared_->paths.size(), shared_->first_change};
}

bool Watcher::take_over_from(Watcher& older) {
  tree_->flush();
  bool history_done;
  {
    Shared& s = *shared_;
    wait_until(s, kHistoryWait, [&] { return s.history_done; });
    std::lock_guard lock(s.mutex);
    history_done = s.history_done;
  }
  older.tree_->flush();
  std::this_thread::sleep_for(kSettle);
  Shared moved;
  {
    Shared& o = *older.shared_;
    std::lock_guard lock(o.mutex);
    moved.first_change = std::exchange(o.first_change, std::nullopt);
    moved.paths = std::exchange(o.paths, {});
    moved.cursor = std::exchange(o.cursor, 0);
    moved.rescan = std::exchange(o.rescan, false);
    moved.poked = std::exchange(o.poked, false);
    moved.full = std::exchange(o.full, false);
    o.history_done = false;
  }
  {
    Shared& s = *shared_;
    std::lock_guard lock(s.mutex);
    if (moved.first_change) {
      s.first_change = s.first_change ? std::min(*s.first_change, *moved.first_change) : moved.first_change;
    }
    uint64_t now = s.first_change.value_or(clock_->unix_seconds());
    for (fs::path& path : moved.paths) add_path(s, std::move(path), now);
    s.rescan |= moved.rescan;
    s.poked |= moved.poked;
    s.full |= moved.full;
    s.cursor = std::max(s.cursor, moved.cursor);
  }
  shared_->changed.notify_all();
  return history_done;
}

void Watcher::pass_poke_on_to(Watcher& other) {
  bool poked, full;
  {
    std::lock_guard lock(shared_->mutex);
    poked = shared_->poked;
    full = shared_->full;
  }
  if (poked) other.poke(full);
}

fs::path resolve(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  return ec ? folder : real;
}

}  // namespace ferrolune::watch
