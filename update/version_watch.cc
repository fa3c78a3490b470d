/*
 * Blocks the calling thread until a watched name changes in its folder, a watched folder goes
 * away, or the time limit passes. Setup maps each inotify watch descriptor to the names wanted
 * there; the loop then reads events in batches and passes over those that match no pair. Success
 * doesn't tell which of these ended the wait.
 */
#include "update/version_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <string>

#include "base/sync_point.h"
#include "platform/fd.h"

namespace ferrolune::update {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE;
constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

Result<void> cant_watch() { return fail("can't watch for a new version"); }

// Whether one read of events holds one that may be a new version.
bool any_counts(std::span<const uint8_t> events, const std::multimap<int, std::string>& names) {
  size_t at = 0;
  while (at + sizeof(inotify_event) <= events.size()) {
    const auto* e = reinterpret_cast<const inotify_event*>(events.data() + at);
    // Records vary in size: len counts the name with its null padding, and is 0 for an event on
    // the folder itself.
    at += sizeof(inotify_event) + e->len;
    // An overflow means events were dropped, perhaps the awaited one, so it counts as a change.
    if ((e->mask & (kFolderGone | IN_Q_OVERFLOW)) != 0) return true;
    auto [first, last] = names.equal_range(e->wd);
    for (auto it = first; it != last; ++it) {
      if (e->len > 0 && it->second == e->name) return true;
    }
  }
  return false;
}

}  // namespace

Result<void> watch_for_new_version(std::span<const fs::path> paths,
                                   const std::function<bool()>& present,
                                   std::optional<std::chrono::milliseconds> at_most) {
  platform::Fd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch.ok()) return cant_watch();
  std::multimap<int, std::string> names;  // watch descriptor: the names watched in that folder
  for (const fs::path& path : paths) {
    const fs::path folder = path.parent_path();
    int wd = ::inotify_add_watch(watch.get(), folder.c_str(), kEntryEvents | kFolderGone | IN_ONLYDIR);
    if (wd < 0) {
      return fail(Error::os(errno, "inotify_add_watch", folder)
                      .context(fmt::format("can't watch {}", folder.string())));
    }
    // Two paths in one folder get the same descriptor back, hence a multimap.
    names.emplace(wd, path.filename().string());
  }
  // Asked only after every watch is set, so a change made during setup is either seen here or
  // queued as an event.
  if (present()) return {};
  alignas(inotify_event) std::array<uint8_t, 16 * 1024> buffer;
  const auto end = std::chrono::steady_clock::now() + at_most.value_or(std::chrono::milliseconds(0));
  for (;;) {
    int wait = -1;
    if (at_most) {
      // Rounded up, so 0.3 ms left waits 1 ms instead of ending early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      wait = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
    }
    pollfd p{watch.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return cant_watch();
    // Back to the deadline test, which returns once no time is left.
    if (ready == 0) continue;
    ssize_t n = ::read(watch.get(), buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return cant_watch();
    if (any_counts(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), names)) return {};
    FL_SYNC_POINT("version_watch.passed_over");
  }
}

}  // namespace ferrolune::update
