// An exclusive lock between processes: a flock on a file, tried every
// 20 ms for a bounded wait. The lock is held for as long as the returned
// descriptor stays open.
//
// For writers that would rather go on unlocked than not at all: an empty
// Fd means the lock could not be had (the file does not open, or another
// holder kept it past the wait), and the caller decides.
//
// Thread-safety: flock locks belong to the open file, so two threads of
// one process that each take the lock exclude each other as two processes
// do; a thread that takes it twice waits on itself.
#pragma once

#include <chrono>
#include <filesystem>

#include "platform/fd.h"

namespace ferrolune::platform {

// Creates the file (mode 0600) when it is missing.
Fd lock_file_within(const std::filesystem::path& file, std::chrono::milliseconds wait);

}  // namespace ferrolune::platform
