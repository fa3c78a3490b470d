// An exclusive lock between processes: a flock on a file, tried every
// 20 ms for a bounded wait. The lock is held for as long as the returned
// descriptor stays open.
//
// When the lock can't be had the caller learns why: a lock file that does
// not open can't be shared by any other writer either, so going on without
// it loses nothing; a lock another holder kept past the wait must not be
// written around, since that holder is alive and writing (a holder that
// dies lets its lock go with its files).
//
// Thread-safety: flock locks belong to the open file, so two threads of
// one process that each take the lock exclude each other as two processes
// do; a thread that takes it twice waits on itself.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>

#include "platform/fd.h"

namespace ferrolune::platform {

enum class LockMiss { Unopened, Busy };

// Creates the file (mode 0600) when it is missing.
std::expected<Fd, LockMiss> lock_file_within(const std::filesystem::path& file,
                                             std::chrono::milliseconds wait);

}  // namespace ferrolune::platform
