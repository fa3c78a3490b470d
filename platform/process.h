// Facts about another running process of this machine, for telling who is
// at the other end of a pipe or socket: its process id from a connected
// socket, a pidfd that pins it, its start time (which tells it from a later
// process given the same id), its executable, and whether something traces
// it.
//
// Every answer is read afresh from the kernel (/proc, pidfd_open,
// SO_PEERCRED); a process may end between two calls, so callers compare the
// start time before and after. Thread-safe: no state.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "platform/fd.h"

namespace ferrolune::platform {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The process and user at the other end of a connected Unix socket.
Result<PeerCredentials> peer_credentials(int socket);

// A pidfd for `pid`: the process it names cannot be confused with another.
Result<Fd> pin_process(pid_t pid);
// Whether the pinned process is still running.
bool still_running(const Fd& pidfd);

// Clock ticks since boot at which the process started.
Result<uint64_t> start_time(pid_t pid);
// The process id tracing `pid`, 0 when none.
Result<pid_t> tracer(pid_t pid);
// The file-mode creation mask of `pid` (its umask), read without changing it.
Result<mode_t> umask_of(pid_t pid);
// The path the process's executable was started from, as the kernel tells it.
Result<std::filesystem::path> executable_path(pid_t pid);
// The executable file itself, open for reading, even when its path has
// since been replaced.
Result<Fd> open_executable(pid_t pid);

}  // namespace ferrolune::platform
