#include "tests/support/watch_limit.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace ferrolune::testing {

namespace {

bool put(const char* file, const char* text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t size = std::strlen(text);
  const bool whole = ::write(fd, text, size) == static_cast<ssize_t>(size);
  return ::close(fd) == 0 && whole;
}

}  // namespace

bool set_watch_limit(uint64_t watches) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(watches));
  return put("/proc/sys/user/max_inotify_watches", text);
}

bool within_watch_limit(uint64_t watches) {
  const unsigned uid = ::getuid(), gid = ::getgid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  // Groups can be mapped by an unprivileged user only once they can no
  // longer be dropped.
  char uids[32], gids[32];
  std::snprintf(uids, sizeof uids, "%u %u 1", uid, uid);
  std::snprintf(gids, sizeof gids, "%u %u 1", gid, gid);
  return put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", uids) &&
         put("/proc/self/gid_map", gids) && set_watch_limit(watches);
}

}  // namespace ferrolune::testing
