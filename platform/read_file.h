// Reading a whole file into memory, never more than a cap.
//
// `read_to_end` reads an open descriptor from where it stands to the end of
// the file, but stops after `cap` + 1 bytes: a result longer than `cap` says
// the file is larger than the cap, which tells a file at the limit from one
// past it. What an oversized file means is the caller's rule (a note reads
// as absent, a stored object fails). The size the system reports is only a
// first guess for the buffer and never trusted: a file may grow or shrink
// while it is read, and some (under /proc) report 0.
// `read_file` opens `file` for reading and does the same.
// `read_to_end_into` reads the same way into a buffer the caller keeps from
// one read to the next: what it held is overwritten, and only bytes past its
// old length are zeroed before they are read over, so a buffer reused for
// files of about one size costs no pass over memory besides the read.
// Every failure names the file.
//
// Thread-safe: no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>

#include "base/bytes.h"
#include "base/error.h"

namespace ferrolune::platform {

// No cap: the file is read to its end whatever its length.
inline constexpr uint64_t kNoCap = std::numeric_limits<uint64_t>::max();

Result<Bytes> read_to_end(int fd, uint64_t cap, const std::filesystem::path& file);
Result<void> read_to_end_into(int fd, uint64_t cap, const std::filesystem::path& file, Bytes& out);
Result<Bytes> read_file(const std::filesystem::path& file, uint64_t cap);
Result<void> read_file_into(const std::filesystem::path& file, uint64_t cap, Bytes& out);

}  // namespace ferrolune::platform
