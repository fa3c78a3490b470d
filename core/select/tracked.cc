#include "core/select/tracked.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "core/select/marks.h"

namespace ferrolune::excludes {
namespace {

namespace fs = std::filesystem;

// The file's bytes when it is a regular file (not a link) of at most `limit`
// bytes; nothing for anything else or any failure, which every caller here
// takes as "cannot tell".
std::optional<Bytes> read_at_most(const fs::path& file, uint64_t limit) {
  auto bytes = read_regular(file, limit);
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

// Whether `folder` is `path` or one of the folders above it, by components.
bool encloses(const fs::path& folder, const fs::path& path) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

fs::path without_trailing_slash(const fs::path& path) {
  fs::path p = path.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

}  // namespace

bool Indexes::holds_tracked_files(const fs::path& asked) {
  fs::path path = without_trailing_slash(asked);
  if (!path.has_relative_path()) return false;  // "/" has no parent
  // Walks up to "/" (or, for a relative path, to its first component).
  for (fs::path repo = path.parent_path(); !repo.empty(); repo = repo.parent_path()) {
    if (repository_holds(repo, path)) return true;
    if (!repo.has_relative_path()) break;
  }
  return false;
}

bool Indexes::repository_holds(const fs::path& repo, const fs::path& path) {
  struct stat st;
  if (::lstat((repo / ".git").c_str(), &st) != 0) return false;
  auto git_dir = git_dir_of(repo);
  if (!git_dir) return true;
  if (::stat(git_dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  struct stat index;
  if (::lstat((*git_dir / "index").c_str(), &index) != 0) return errno != ENOENT;
  auto tracked = cached_or_read(repo, *git_dir, path, index);
  return !tracked || tracked->holds(path.lexically_relative(repo).native());
}

bool Indexes::take_budget(uint64_t bytes) {
  uint64_t left = budget.load();
  do {
    if (left < bytes) return false;
  } while (!budget.compare_exchange_weak(left, left - bytes));
  return true;
}

std::shared_ptr<const gitindex::Tracked> Indexes::cached_or_read(const fs::path& repo,
                                                                 const fs::path& git_dir,
                                                                 const fs::path& path,
                                                                 const struct stat& index) {
  const uint64_t size = static_cast<uint64_t>(index.st_size);
  const int64_t mtime_s = index.st_mtim.tv_sec;
  const int64_t mtime_nsec = index.st_mtim.tv_nsec;
  const uint64_t want = size <= kLargestIndex ? size : 0;
  MutexLock lock(mutex);
  for (;;) {
    ++uses;
    auto it = cache.find(repo);
    if (it != cache.end() && it->second.size == size && it->second.mtime_s == mtime_s &&
        it->second.mtime_nsec == mtime_nsec) {
      it->second.used = uses;
      return it->second.tracked;
    }
    if (!reading.contains(repo)) break;
    wake.wait(lock);
  }
  reading.insert(repo);
  if (!take_budget(want)) {
    reading.erase(repo);
    wake.notify_all();
    return nullptr;
  }
  while (in_flight != 0 && in_flight + want > kInFlight) wake.wait(lock);
  in_flight += want;
  (void)make_room(path, gitindex::kMaxCost);
  const uint64_t taken = held + reserved;
  const uint64_t avail = taken < kAllHeld ? kAllHeld - taken : 0;
  const uint64_t limit = std::min(avail, gitindex::kMaxCost);
  reserved += limit;
  lock.unlock();

  // An index over the largest size is opened with `want` 0 and so refused
  // here, like any file that grew past what was reserved for it.
  bool refused = false;
  uint64_t shared_bytes = 0;
  std::shared_ptr<const gitindex::Tracked> result;
  const fs::path file = git_dir / "index";
  {
    if (auto bytes = read_at_most(file, want)) {
      auto read_shared = [&](std::string_view hex) {
        return read_shared_index(git_dir, hex, refused, shared_bytes);
      };
      if (auto t = gitindex::tracked_folders_within(*bytes, read_shared, limit)) {
        result = std::make_shared<const gitindex::Tracked>(std::move(*t));
      }
    }
  }

  lock.lock();
  reading.erase(repo);
  in_flight -= want + shared_bytes;
  reserved -= limit;
  wake.notify_all();
  // A failure for lack of room is not final: the index is read again on a
  // later question rather than cached as unusable.
  if (!refused && (result || avail >= gitindex::kMaxCost)) {
    if (auto old = cache.find(repo); old != cache.end()) {
      held -= old->second.tracked ? old->second.tracked->cost : 0;
      cache.erase(old);
    }
    uint64_t cost = result ? result->cost : 0;
    if (make_room(path, cost)) {
      held += cost;
      cache[repo] = ReadIndex{result, size, mtime_s, mtime_nsec, uses};
    }
  }
  return result;
}

bool Indexes::make_room(const fs::path& path, uint64_t cost) {
  while (cache.size() >= kMaxCached || held + reserved + cost > kAllHeld) {
    auto victim = cache.end();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (encloses(it->first, path)) continue;
      if (victim == cache.end() || it->second.used < victim->second.used) victim = it;
    }
    if (victim == cache.end()) return false;
    held -= victim->second.tracked ? victim->second.tracked->cost : 0;
    cache.erase(victim);
  }
  return true;
}

std::optional<Bytes> Indexes::read_shared_index(const fs::path& git_dir, std::string_view name,
                                                bool& refused, uint64_t& shared_bytes) {
  const fs::path file = git_dir / ("sharedindex." + std::string(name));
  auto opened = open_regular(file);
  if (!opened || !*opened) return std::nullopt;
  OpenFile& o = **opened;
  const uint64_t n = static_cast<uint64_t>(o.status.st_size);
  {
    MutexLock lock(mutex);
    if (n > kLargestIndex || in_flight + n > kInFlight) {
      refused = n <= kLargestIndex;
      return std::nullopt;
    }
    if (!take_budget(n)) {
      refused = true;
      return std::nullopt;
    }
    in_flight += n;
    shared_bytes += n;
  }
  auto bytes = read_bounded(file, std::move(o.fd), n, n);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace ferrolune::excludes
