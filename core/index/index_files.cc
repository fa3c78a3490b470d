// The index's files: record files, the mapped table and the writers.
#include "core/index/index_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/error_kinds.h"
#include "platform/durable.h"
#include "platform/read_file.h"

namespace ferrolune::index {
namespace {

// The returned descriptor is a bare int that the caller must take over. A missing file is reported
// as an error here; open_if_present and open_append pick ENOENT out of it themselves.
Result<int> open_file(const std::filesystem::path& file, int flags, mode_t mode = 0) {
  int fd;
  // A signal can interrupt open before it does anything, so EINTR means trying again, not failure.
  do {
    fd = platform::disk().open(file.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_errno("open", file);
  return fd;
}

std::string writing(const std::filesystem::path& file) { return fmt::format("writing {}", file.string()); }
std::string syncing(const std::filesystem::path& file) { return fmt::format("syncing {}", file.string()); }

Result<void> truncate_durably(const std::filesystem::path& file, size_t size) {
  platform::Fd fd(FL_TRY(open_file(file, O_WRONLY)));
  while (platform::disk().ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return fail_errno("ftruncate", file);
  }
  return context(platform::sync_fd(fd.get()), syncing(file));
}

}  // namespace

Result<std::pair<platform::Fd, uint64_t>> open_if_present(const std::filesystem::path& file) {
  auto opened = open_file(file, O_RDONLY);
  if (!opened) {
    // Absence is a success holding an empty descriptor and size 0, so callers test fd.ok() before
    // they use the descriptor. Other open errors pass through unchanged.
    if (os_code(opened.error()) == ENOENT) return std::pair(platform::Fd(), uint64_t{0});
    return fail(opened.error());
  }
  platform::Fd fd(*opened);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_errno("fstat", file);
  return std::pair(std::move(fd), static_cast<uint64_t>(st.st_size));
}

// After reset() this mapping holds null and 0, so the swaps leave `o` empty and only one object
// unmaps the memory. Without the self-check, assigning a mapping to itself would unmap it.
Mapping& Mapping::operator=(Mapping&& o) noexcept {
  if (this != &o) {
    reset();
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
  }
  return *this;
}

void Mapping::reset() {
  if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

Result<std::optional<Bytes>> read_file(const std::filesystem::path& file) {
  auto [fd, size] = FL_TRY(open_if_present(file));
  if (!fd.ok()) return std::optional<Bytes>();
  return std::optional<Bytes>(FL_TRY(platform::read_to_end(fd.get(), platform::kNoCap, file)));
}

Result<Mapping> map_table(const std::filesystem::path& file) {
  auto [fd, file_size] = FL_TRY(open_if_present(file));
  // mmap refuses a length of zero, so an empty file takes the same way out as an absent one.
  if (!fd.ok() || file_size == 0) return Mapping();
  auto size = static_cast<size_t>(file_size);
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (at == MAP_FAILED) return fail_errno("mmap", file);
  // The mapping owns the memory before the size is checked, so the corrupt return unmaps it. A
  // file of 56 bytes passes as two records; one of 57 leaves a remainder of 1 and fails.
  Mapping mapping(static_cast<const uint8_t*>(at), size);
  if (size % kRecordSize != 0) return fail(store::Internal{"local index is corrupt"});
  // Lookups touch a few records each, anywhere in the table: read-ahead
  // would only evict useful pages. The advice is a hint; its failure is not.
  (void)::madvise(at, size, MADV_RANDOM);
  return mapping;
}

// A destructor has no one to tell; writers whose bytes matter close() first.
FileWriter::~FileWriter() { (void)close(); }

Result<void> FileWriter::open_append(const std::filesystem::path& file, size_t buffer) {
  (void)close();  // given up: callers close() first when its bytes matter
  new_name_ = false;
  // Tried without O_CREAT first, to learn whether the name already exists. With O_EXCL the second
  // open succeeds only if this call made the file, which is what new_name_ records for sync().
  auto fd = open_file(file, O_WRONLY | O_APPEND);
  if (!fd && os_code(fd.error()) == ENOENT) {
    fd = open_file(file, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, platform::kPrivateFile);
    new_name_ = fd.has_value();
  }
  if (!fd) return fail(fd.error());
  fd_ = *fd;
  file_ = file;
  capacity_ = buffer;
  buffer_.clear();
  return {};
}

// Keeps bytes in call order: with a capacity of 100 and 90 bytes waiting, a write of 20 first
// flushes the 90, then buffers the 20.
Result<void> FileWriter::write(ByteView bytes) {
  if (capacity_ == 0) return context(platform::write_all(fd_, bytes), writing(file_));
  if (buffer_.size() + bytes.size() > capacity_) FL_CHECK(flush());
  // The buffer is empty by now: had it held anything, a piece this large would have passed the
  // capacity and forced the flush above. Writing directly therefore cannot overtake earlier bytes.
  if (bytes.size() >= capacity_) return context(platform::write_all(fd_, bytes), writing(file_));
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Result<void> FileWriter::flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = platform::disk().write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is reported as EIO. The code is saved before
      // the erase and the error building can disturb errno.
      int code = n < 0 ? errno : EIO;
      // Drops just what reached the file. If 30 of 84 bytes were written, 54 stay, and the next
      // flush resumes inside the second 28-byte record.
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(done));
      return fail(Error::os(code, "write", file_));
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return {};
}

Result<void> FileWriter::sync() {
  FL_CHECK(flush());
  FL_CHECK_CTX(syncing(file_), platform::sync_fd(fd_));
  // The flag is cleared only once the folder sync succeeds, so after a failure the next sync()
  // tries the folder again.
  if (new_name_) {
    FL_CHECK(platform::sync_folder(file_.parent_path()));
    new_name_ = false;
  }
  return {};
}

// Does not sync. A second call does nothing, and bytes that could not be flushed are dropped, so
// they cannot end up in a file opened later.
Result<void> FileWriter::close() {
  if (fd_ < 0) return {};
  auto flushed = flush();
  ::close(fd_);
  fd_ = -1;
  buffer_.clear();
  return flushed;
}

Result<void> FileWriter::cut_to(uint64_t size) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail_errno("fstat", file_);
  // A shorter file is left alone, because ftruncate would lengthen it with zeros.
  if (static_cast<uint64_t>(st.st_size) <= size) return {};
  while (platform::disk().ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return fail_errno("ftruncate", file_);
  }
  return {};
}

// The offset must lie inside the file, since pwrite beyond the end would lengthen it.
Result<void> rewrite_byte(const std::filesystem::path& file, uint64_t offset, uint8_t byte) {
  platform::Fd fd(FL_TRY(open_file(file, O_WRONLY)));
  for (;;) {
    ssize_t n = platform::disk().pwrite(fd.get(), &byte, 1, static_cast<off_t>(offset));
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return fail(Error::os(n < 0 ? errno : EIO, "pwrite", file));
  }
  return context(platform::sync_fd(fd.get()), syncing(file));
}

Result<Bytes> open_records(const std::filesystem::path& file, size_t record_size) {
  auto read = FL_TRY(read_file(file));
  if (!read) return Bytes();
  Bytes bytes = std::move(*read);
  // Integer division rounds down to whole records: 60 bytes of 28-byte records give 2 * 28 = 56,
  // and the last 4 are cut. `record_size` must not be zero.
  size_t whole = bytes.size() / record_size * record_size;
  if (whole == bytes.size()) return bytes;
  // A write cut short by a crash: drop the torn record for good, so that
  // later appends start on a record boundary.
  FL_CHECK(truncate_durably(file, whole));
  bytes.resize(whole);
  return bytes;
}

Result<void> remove_if_any(const std::filesystem::path& file) {
  if (platform::disk().unlink(file.c_str()) != 0 && errno != ENOENT) {
    return fail_errno("unlink", file);
  }
  return {};
}

}  // namespace ferrolune::index
