// A watch limit for one process and what it starts: the kernel counts inotify
// watches per user namespace, so a child that makes a namespace of its own
// may be held to a few watches without lowering the machine's limit, which
// tests running beside it share.
//
// `within_watch_limit` moves the calling process into a new user namespace
// that maps its user and group to themselves, and sets the most watches its
// user may hold there; `set_watch_limit` sets that limit again (the process
// may, as long as it has not run another program since). Both call only what
// is safe in a child forked from a process with threads. False when the
// machine refuses.
//
// Thread-safety: for a process with one thread.
#pragma once

#include <cstdint>

namespace ferrolune::testing {

bool within_watch_limit(uint64_t watches);
bool set_watch_limit(uint64_t watches);

}  // namespace ferrolune::testing
