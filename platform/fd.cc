/*
 * Moves bytes between memory and raw descriptors, looping because one system call may handle fewer
 * bytes than asked. EINTR counts as no progress and the call is made again; a zero result ends
 * read_full quietly with a short count but is an error in the other two loops.
 */
#include "platform/fd.h"

#include <unistd.h>

#include <algorithm>

#include "platform/durable.h"

namespace ferrolune::platform {
namespace {
constexpr size_t kLongestWrite = 2'147'483'647;  // what one write call is asked for
}  // namespace

void Fd::close() {
  if (fd_ >= 0) ::close(fd_);
  // Without this, a second close, or the destructor's after an explicit one, could hit an
  // unrelated file that was given the same number.
  fd_ = -1;
}

Result<size_t> read_full(int fd, std::span<uint8_t> buf, const std::filesystem::path& file) {
  size_t have = 0;
  while (have < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno("read", file);
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  return have;
}

Result<void> read_exact_at(int fd, std::span<uint8_t> buf, uint64_t offset,
                           const std::filesystem::path& file) {
  size_t have = 0;
  while (have < buf.size()) {
    // Buffer and file position advance together: after 100 of 300 bytes at offset 4096, the next
    // call asks for 200 at 4196.
    ssize_t n = ::pread(fd, buf.data() + have, buf.size() - have,
                        static_cast<off_t>(offset + have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno("pread", file);
    if (n == 0) return fail("the file ends before byte {} of {}", offset + buf.size(), file.string());
    have += static_cast<size_t>(n);
  }
  return {};
}

Result<void> write_all(int fd, ByteView bytes, const std::filesystem::path& file) {
  while (!bytes.empty()) {
    // A 3,000,000,000-byte buffer asks for 2,147,483,647 bytes first, then for whatever is left.
    ssize_t n = disk().write(fd, bytes.data(), std::min(bytes.size(), kLongestWrite));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno("write", file);
    if (n == 0 && file.empty()) return fail("failed to write whole buffer");
    if (n == 0) return fail("failed to write whole buffer to {}", file.string());
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace ferrolune::platform
