#include "platform/inotify_limit.h"

#include <algorithm>

#include "platform/sysfs.h"

namespace ferrolune::platform {

std::optional<uint64_t> inotify_watch_limit(const std::filesystem::path& proc_sys) {
  std::optional<uint64_t> least;
  for (const char* file : {"fs/inotify/max_user_watches", "user/max_inotify_watches"}) {
    const std::optional<std::string> text = sysfs_text(proc_sys / file);
    const std::optional<int64_t> limit = text ? sysfs_number(*text) : std::nullopt;
    if (!limit || *limit < 0) continue;
    const uint64_t value = static_cast<uint64_t>(*limit);
    least = least ? std::min(*least, value) : value;
  }
  return least;
}

}  // namespace ferrolune::platform
