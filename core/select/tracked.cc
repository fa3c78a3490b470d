#include "core/select/tracked.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "base/utf8.h"
#include "platform/fd.h"
#include "platform/read_file.h"

namespace ferrolune::excludes {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSmallText = 65'536;

// An open regular file and its status.
struct Opened {
  platform::Fd fd;
  struct stat st;
};

// Opens `file` without following a final symbolic link and without waiting
// on a named pipe; nothing for a link, anything but a regular file, or any
// failure (every caller here takes a failure as "cannot tell").
std::optional<Opened> open_regular(const fs::path& file) {
  platform::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  Opened o{std::move(fd), {}};
  if (::fstat(o.fd.get(), &o.st) != 0 || !S_ISREG(o.st.st_mode)) return std::nullopt;
  return o;
}

// The whole file, or nothing when it holds (or grows to) more than `limit`
// bytes or cannot be read.
std::optional<Bytes> read_bounded(const fs::path& file, Opened o, uint64_t limit) {
  if (static_cast<uint64_t>(o.st.st_size) > limit) return std::nullopt;
  auto bytes = platform::read_to_end(o.fd.get(), limit, file);
  if (!bytes || bytes->size() > limit) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_small_text(const fs::path& file) {
  auto o = open_regular(file);
  if (!o) return std::nullopt;
  auto bytes = read_bounded(file, std::move(*o), kSmallText);
  if (!bytes) return std::nullopt;
  std::string text(as_text(*bytes));
  if (!utf8::valid(text)) return std::nullopt;
  return text;
}

// The git folder of the working tree `tree`: its ".git" folder, or the
// folder that a ".git" file names on its "gitdir:" line.
std::optional<fs::path> git_dir_of(const fs::path& tree) {
  fs::path dot_git = tree / ".git";
  struct stat st;
  if (::stat(dot_git.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dot_git;
  auto text = read_small_text(dot_git);
  constexpr std::string_view kGitdir = "gitdir:";
  if (!text || !std::string_view(*text).starts_with(kGitdir)) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(kGitdir.size());
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && space(rest.back())) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  return tree / fs::path(rest);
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
  std::unique_lock lock(mutex);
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
  if (auto o = open_regular(file)) {
    if (auto bytes = read_bounded(file, std::move(*o), want)) {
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
  auto o = open_regular(file);
  if (!o) return std::nullopt;
  const uint64_t n = static_cast<uint64_t>(o->st.st_size);
  {
    std::lock_guard lock(mutex);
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
  return read_bounded(file, std::move(*o), n);
}

}  // namespace ferrolune::excludes
