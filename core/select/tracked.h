// Whether a folder that a rule would skip holds work that an enclosing git
// repository tracks, answered from the repositories' index files, read once
// per repository while they stay unchanged and cached with bounded memory.
//
// Contract: `holds_tracked_files` never fails; whenever the question cannot
// be settled (a budget is spent, an index is too large or unreadable, the
// git folder cannot be found) it answers true, so the folder is kept.
// Limits: index files over kLargestIndex bytes are never read; reads under
// way hold at most kInFlight bytes between them (a read always starts when
// nothing else is in flight); cached results cost at most kAllHeld between
// them, each at most gitindex::kMaxCost, at most kMaxCached of them; one
// Indexes reads at most kLifetimeBudget bytes of index files in its life.
//
// Thread-safety: any number of threads may call `holds_tracked_files` at
// once. One mutex guards the bookkeeping and is never held while a file is
// read; a thread that needs an index another thread is reading waits for
// that read and then uses its result, so no index is read twice at once.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "base/bytes.h"
#include "base/thread_safety.h"
#include "core/select/gitindex.h"

namespace ferrolune::excludes {

inline constexpr uint64_t kLargestIndex = 134'217'728;
inline constexpr uint64_t kInFlight = 268'435'456;
inline constexpr uint64_t kAllHeld = 50'331'648;
inline constexpr size_t kMaxCached = 1'024;
inline constexpr uint64_t kLifetimeBudget = 4'294'967'296;

// One repository's index as last read.
struct ReadIndex {
  // Absent when the index could not be used.
  std::shared_ptr<const gitindex::Tracked> tracked;
  uint64_t size = 0;  // of the index file when it was read
  int64_t mtime_s = 0;
  int64_t mtime_nsec = 0;
  uint64_t used = 0;  // `uses` at the last lookup that found it
};

class Indexes {
 public:
  Indexes() = default;
  Indexes(const Indexes&) = delete;
  Indexes& operator=(const Indexes&) = delete;

  // Whether some git repository that encloses the folder `path` (absolute)
  // tracks a file at or below it.
  bool holds_tracked_files(const std::filesystem::path& path) FL_EXCLUDES(mutex);

  // Evicts the least recently used cached indexes, never one of `path` or
  // of a folder above it, until one more of `cost` fits.
  bool make_room(const std::filesystem::path& path, uint64_t cost) FL_REQUIRES(mutex);

  // The shared part of a split index, named by `name` in the git folder
  // `git_dir`. Sets `refused` when it was not read for lack of room, and
  // adds the bytes taken in flight to `shared_bytes`; never waits.
  std::optional<Bytes> read_shared_index(const std::filesystem::path& git_dir,
                                         std::string_view name, bool& refused,
                                         uint64_t& shared_bytes) FL_EXCLUDES(mutex);

  // The bookkeeping; every field but `budget` is guarded by `mutex`.
  Mutex mutex;
  std::map<std::filesystem::path, ReadIndex> cache FL_GUARDED_BY(mutex);
  std::set<std::filesystem::path> reading FL_GUARDED_BY(mutex);
  uint64_t held FL_GUARDED_BY(mutex) = 0;
  uint64_t uses FL_GUARDED_BY(mutex) = 0;
  uint64_t in_flight FL_GUARDED_BY(mutex) = 0;
  uint64_t reserved FL_GUARDED_BY(mutex) = 0;
  std::condition_variable_any wake;
  // Bytes of index files this value may still read; only ever decreases.
  std::atomic<uint64_t> budget{kLifetimeBudget};

 private:
  // Whether the repository in the folder `repo` settles the question for
  // `path`: true when it tracks something at or below it, or when it cannot
  // tell; false when the next repository up is to be asked.
  bool repository_holds(const std::filesystem::path& repo, const std::filesystem::path& path)
      FL_EXCLUDES(mutex);
  // The repository's Tracked from the cache or from one read of its index
  // file; null when it could not be used.
  std::shared_ptr<const gitindex::Tracked> cached_or_read(const std::filesystem::path& repo,
                                                          const std::filesystem::path& git_dir,
                                                          const std::filesystem::path& path,
                                                          const struct stat& index)
      FL_EXCLUDES(mutex);
  bool take_budget(uint64_t bytes);
};

}  // namespace ferrolune::excludes
