/*
 * Reads a pair of sysctl files for each kind of limit and keeps the smaller usable value; the two
 * public functions differ only in the file names they pass.
 */
#include "platform/inotify_limit.h"

#include <algorithm>

#include "platform/sysfs.h"

namespace ferrolune::platform {

namespace {

// The least of the limits the two files give.
std::optional<uint64_t> least_limit(const std::filesystem::path& proc_sys, const char* first,
                                    const char* own) {
  std::optional<uint64_t> least;
  for (const char* file : {first, own}) {
    const std::optional<std::string> text = sysfs_text(proc_sys / file);
    const std::optional<int64_t> limit = text ? sysfs_number(*text) : std::nullopt;
    // A negative number is passed over too, since the cast below would turn it into a huge limit.
    if (!limit || *limit < 0) continue;
    const uint64_t value = static_cast<uint64_t>(*limit);
    // The first usable value is taken as it is: 65536 and then 1024 give 1024.
    least = least ? std::min(*least, value) : value;
  }
  return least;
}

}  // namespace

std::optional<uint64_t> inotify_watch_limit(const std::filesystem::path& proc_sys) {
  return least_limit(proc_sys, "fs/inotify/max_user_watches", "user/max_inotify_watches");
}

std::optional<uint64_t> inotify_instance_limit(const std::filesystem::path& proc_sys) {
  return least_limit(proc_sys, "fs/inotify/max_user_instances", "user/max_inotify_instances");
}

}  // namespace ferrolune::platform
