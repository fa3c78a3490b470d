/*
 * Sets per-user-namespace inotify limits by writing numbers to files under /proc/sys/user. A
 * process limits itself by first moving into a new user namespace with its own ids mapped, then
 * writing the limit; for another process's namespace, a short-lived child joins it and writes
 * there. The self-limiting path formats into stack buffers and uses plain system calls, so it
 * doesn't allocate.
 */
#include "tests/support/watch_limit.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/crash.h"

namespace ferrolune::testing {

namespace {

bool put(const char* file, const char* text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t size = std::strlen(text);
  // The text goes in one write, because the kernel takes each write to such a file as a whole
  // value; a short write counts as failure.
  const bool whole = ::write(fd, text, size) == static_cast<ssize_t>(size);
  return ::close(fd) == 0 && whole;
}

bool put_number(const char* file, uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  return put(file, text);
}

bool own_namespace() {
  // Read before unshare: in the new namespace the ids show as the overflow id until they are
  // mapped.
  const unsigned uid = ::getuid(), gid = ::getgid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  // Groups can be mapped by an unprivileged user only once they can no
  // longer be dropped.
  char uids[32], gids[32];
  std::snprintf(uids, sizeof uids, "%u %u 1", uid, uid);
  std::snprintf(gids, sizeof gids, "%u %u 1", gid, gid);
  return put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", uids) &&
         put("/proc/self/gid_map", gids);
}

constexpr const char* kInstances = "/proc/sys/user/max_inotify_instances";

}  // namespace

bool set_watch_limit(uint64_t watches) {
  return put_number("/proc/sys/user/max_inotify_watches", watches);
}

bool within_watch_limit(uint64_t watches) { return own_namespace() && set_watch_limit(watches); }

bool within_instance_limit(uint64_t instances) {
  return own_namespace() && put_number(kInstances, instances);
}

bool set_instance_limit_of(pid_t pid, uint64_t instances) {
  const std::string ns = "/proc/" + std::to_string(pid) + "/ns/user";
  // setns changes the caller for good, and the kernel refuses a user namespace to a process with
  // several threads, hence the child.
  const Ending ending = run_in_child([&] {
    // /proc/sys/user shows the limits of the namespace the reader is in.
    const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWUSER) != 0) return 1;
    return put_number(kInstances, instances) ? 0 : 1;
  });
  return ending.exited() && ending.exit_code() == 0;
}

}  // namespace ferrolune::testing
