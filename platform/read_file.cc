#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/fd.h"

namespace ferrolune::platform {
namespace {

// The first buffer when the system reports no size.
constexpr uint64_t kFirstBuffer = 4096;

}  // namespace

Result<void> read_to_end_into(int fd, uint64_t cap, const std::filesystem::path& file, Bytes& out) {
  const uint64_t most = std::min<uint64_t>(cap, std::numeric_limits<size_t>::max() - 1) + 1;
  struct stat st {};
  uint64_t reported = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) reported = static_cast<uint64_t>(st.st_size);
  // Room for one byte past the reported size, so that the read that finds
  // the end needs no regrowth (which would copy everything read so far).
  uint64_t first = reported == 0 ? kFirstBuffer : std::min(reported, most - 1) + 1;
  if (out.capacity() < first) {
    // A buffer kept from file to file is replaced, not grown: growing would
    // copy what it held into room twice its size, the old room still held
    // meanwhile. An eighth more lets the next, slightly longer, file fit.
    out = Bytes();
    out.reserve(static_cast<size_t>(std::min(first + first / 8, most)));
  }
  out.resize(static_cast<size_t>(std::min(first, most)));
  size_t got = 0;
  for (;;) {
    got += FL_TRY(read_full(fd, std::span(out).subspan(got), file));
    if (got < out.size() || got == most) break;
    out.resize(static_cast<size_t>(std::min<uint64_t>(most, uint64_t{out.size()} * 2)));
  }
  out.resize(got);
  return {};
}

Result<Bytes> read_to_end(int fd, uint64_t cap, const std::filesystem::path& file) {
  Bytes out;
  FL_CHECK(read_to_end_into(fd, cap, file, out));
  return out;
}

Result<void> read_file_into(const std::filesystem::path& file, uint64_t cap, Bytes& out) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail_errno("open", file);
  return read_to_end_into(fd.get(), cap, file, out);
}

Result<Bytes> read_file(const std::filesystem::path& file, uint64_t cap) {
  Bytes out;
  FL_CHECK(read_file_into(file, cap, out));
  return out;
}

}  // namespace ferrolune::platform
