// Inotify limits for one process and what it starts: the kernel counts
// inotify watches and instances per user namespace, so a child that makes a
// namespace of its own may be held to a few of them without lowering the
// machine's limits, which tests running beside it share.
//
// `within_watch_limit` and `within_instance_limit` move the calling process
// into a new user namespace that maps its user and group to themselves, and
// set the most watches, or instances, its user may hold there;
// `set_watch_limit` sets that watch limit again (the process may, as long
// as it has not run another program since). All three call only what is
// safe in a child forked from a process with threads. `set_instance_limit_of`
// sets the instance limit of the namespace another process is in, from a
// child of its own that enters it (as root may, over a namespace a user
// made). False when the machine refuses.
//
// Thread-safety: `set_instance_limit_of` may be called from any thread; the
// others are for a process with one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace ferrolune::testing {

bool within_watch_limit(uint64_t watches);
bool set_watch_limit(uint64_t watches);
bool within_instance_limit(uint64_t instances);
bool set_instance_limit_of(pid_t pid, uint64_t instances);

}  // namespace ferrolune::testing
