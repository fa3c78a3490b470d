// The change watcher: which folders changed between passes, so that the next
// pass walks only those and reuses everything else from the last snapshot.
//
// A watcher watches the backed-up folders (inotify over the whole trees, on a
// thread of its own) and gathers, under one mutex, the changed folders in the
// spelling the folders were given in, when the first of them arrived, a
// cursor (a count of the events seen, carried on from the start cursor and
// never lowered) and flags: `rescan` (the pending paths no longer cover every
// change: the kernel's queue overflowed, the watch limit was reached, a root
// went, or the list grew past its bound), `poked` and `full` (someone asked
// for a pass now, and whether a full one), and `history_done`.
//
// Linux keeps no journal of changes to replay: a watcher started from a saved
// cursor reports `history_done` and `rescan` at once, so the first pass after
// a start walks everything. Changes under the state folder are never seen.
// Once the watch limit has left a folder unwatched, every take reports
// `unwatched`, since changes there are never told: only a look through
// everything finds them (waits are not cut short by it; the agent's worker
// wakes for those looks by itself). A take that reports it first tries the
// folders without a watch again (watches come free when the limit is raised
// and when other programs give theirs back); once every folder has a watch,
// the takes after it no longer report it (that take's own pass still looks
// through everything).
//
// The pending list is bounded: a path equal to the last one added is not
// added again, and once the list holds twice the distinct paths it had after
// it was last sorted (at least 4,096 entries, at most 65,536) it is sorted
// and duplicates removed; if 32,768 or more remain it is dropped and
// `rescan` set. So it holds at most about twice the folders that changed,
// however many events they had.
//
// Thread-safety: every operation may be called from any thread. The reading
// thread takes the mutex for each batch; `take` and `take_over_from` never
// hold it while they read what the kernel holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/thread_safety.h"
#include "platform/clock.h"
#include "platform/inotify_tree.h"

namespace ferrolune::watch {

inline constexpr size_t kCompactAt = 65'536;
inline constexpr size_t kCompactFloor = 4'096;
inline constexpr size_t kRescanAt = 32'768;

// The pending state; a take hands it over with `paths` sorted by path
// components, each once.
struct Taken {
  std::optional<uint64_t> first_change;
  std::vector<std::filesystem::path> paths;
  size_t distinct = 0;  // paths left by the last sort; the next waits for twice that
  uint64_t cursor = 0;
  bool rescan = false;
  bool poked = false;
  bool full = false;
  bool history_done = false;
  bool unwatched = false;  // some folder has no watch: changes there go untold
};

// How far the watches reach: the folders that have one, and whether some
// have none for lack of watches.
struct Coverage {
  size_t watched = 0;
  bool unwatched = false;
};

// The pending state under its mutex, shared with the reading thread.
struct Shared {
  Mutex mutex;
  std::condition_variable_any changed;
  Taken pending FL_GUARDED_BY(mutex);
};

// Adds one changed folder to the pending state (under the shared mutex).
void add_path(Taken& pending, std::filesystem::path path, uint64_t now);

struct Options {
  // The state folder: nothing under it is watched.
  std::filesystem::path state_folder;
  // Folders whose changes are never gathered (a backup kept among the
  // watched ones changes with every pass, and those changes are no one's).
  std::vector<std::filesystem::path> ignored;
  const platform::Clock* clock = &platform::system_clock();
  // See platform::InotifyTree::Options::before_read and most_watches.
  std::function<void()> before_read;
  size_t most_watches = std::numeric_limits<size_t>::max();
};

class Watcher {
 public:
  // Nothing when inotify cannot be had.
  static std::unique_ptr<Watcher> make(const std::vector<std::filesystem::path>& folders,
                                       std::optional<uint64_t> cursor, Options options);
  ~Watcher();

  void poke(bool full);
  // Returns when paths are pending, `rescan` or `poked` is set, or `timeout`
  // has passed; clears nothing.
  void wait(std::chrono::nanoseconds timeout);
  void wait_for_poke(std::chrono::nanoseconds timeout);
  // After a poke, what the kernel holds is read first.
  Taken take();
  // The number of pending paths (before duplicates are removed) and when the
  // first of them arrived.
  std::pair<size_t, std::optional<uint64_t>> waiting();
  // Whether a poke waits to be taken.
  bool poked();
  Coverage coverage() const;
  // Moves the older watcher's pending state into this one, after waiting at
  // most 5 s for this one's history; whether the history was done.
  bool take_over_from(Watcher& older);
  void pass_poke_on_to(Watcher& other);

 private:
  Watcher(std::shared_ptr<Shared> shared, const platform::Clock* clock);

  std::shared_ptr<Shared> shared_;
  const platform::Clock* clock_;
  std::unique_ptr<platform::InotifyTree> tree_;  // dropped first: its thread ends before the state goes
};

// The folder's real path (links and relative parts resolved), or the folder
// itself when that fails.
std::filesystem::path resolve(const std::filesystem::path& folder);

}  // namespace ferrolune::watch
