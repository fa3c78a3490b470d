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
// `held_by_another` only looks: it reads the kernel's table of locks
// (/proc/locks) for a flock granted on `file` to another process than this
// one, and takes nothing, so it can
// never make a process that tries the lock at that moment think another
// has it. A waiter that hasn't got the lock yet doesn't count. A file that
// isn't there, or a table that can't be read, counts as not held: the
// caller does what it would do with no holder.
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

// Whether another process holds a flock on `file` (a file or a folder).
bool held_by_another(const std::filesystem::path& file);

}  // namespace ferrolune::platform
