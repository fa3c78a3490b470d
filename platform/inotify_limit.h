// The most inotify watches, and the most inotify instances, this user may
// hold.
//
// The kernel counts a user's watches and instances in each user namespace
// from the one the process is in up to the first, and each namespace has
// its own limits: the first one's are the sysctls fs.inotify.max_user_watches
// and fs.inotify.max_user_instances, the process's own are
// user.max_inotify_watches and user.max_inotify_instances. The limit that
// binds is the least of those this process can read (the namespaces between
// are out of its sight); none when it can read neither. A file that can't
// be read is passed over.
//
// `proc_sys` is the /proc/sys folder, a parameter for tests.
//
// Thread-safety: no state; each call reads afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ferrolune::platform {

std::optional<uint64_t> inotify_watch_limit(const std::filesystem::path& proc_sys = "/proc/sys");
std::optional<uint64_t> inotify_instance_limit(const std::filesystem::path& proc_sys = "/proc/sys");

}  // namespace ferrolune::platform
