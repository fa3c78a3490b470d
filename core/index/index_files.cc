// The index's files: record files, the mapped table, the writers, and
// opening an index with its consistency rules.
#include "core/index/index_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/error_kinds.h"
#include "core/index/index.h"
#include "platform/durable.h"
#include "platform/fd.h"
#include "platform/read_file.h"

namespace ferrolune::index {
namespace {

// The table is scanned at opening through a buffer of about 1 MiB holding
// whole records only.
constexpr size_t kScanBuffer = (size_t{1} << 20) / kRecordSize * kRecordSize;

Result<int> open_file(const std::filesystem::path& file, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(file.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_errno("open");
  return fd;
}

// Opens a file for reading, with its size; no descriptor when it is absent.
Result<std::pair<platform::Fd, uint64_t>> open_if_present(const std::filesystem::path& file) {
  auto opened = open_file(file, O_RDONLY);
  if (!opened) {
    if (os_code(opened.error()) == ENOENT) return std::pair(platform::Fd(), uint64_t{0});
    return fail(opened.error());
  }
  platform::Fd fd(*opened);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_errno("fstat");
  return std::pair(std::move(fd), static_cast<uint64_t>(st.st_size));
}

Result<void> truncate_durably(const std::filesystem::path& file, size_t size) {
  platform::Fd fd(FL_TRY(open_file(file, O_WRONLY)));
  while (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return fail_errno("ftruncate");
  }
  return platform::sync_fd(fd.get());
}

// The largest pack number + 1 named by whole records (0 without records).
uint64_t packs_named(ByteView records) {
  uint64_t needed = 0;
  for (size_t at = 0; at + kRecordSize <= records.size(); at += kRecordSize) {
    needed = std::max<uint64_t>(needed, uint64_t{load_le32(records.data() + at + 16)} + 1);
  }
  return needed;
}

struct TableScan {
  bool good = true;           // absent, or a whole number of records
  uint64_t size = 0;          // bytes
  uint64_t packs_needed = 0;  // largest pack number + 1
};

// One pass over `index.bin` at opening, to check the pack numbers it names.
Result<TableScan> scan_table(const std::filesystem::path& file) {
  auto [fd, size] = FL_TRY(open_if_present(file));
  TableScan scan{.good = size % kRecordSize == 0, .size = size};
  if (!fd.ok() || !scan.good || scan.size == 0) return scan;
  Bytes buf(std::min<uint64_t>(kScanBuffer, scan.size));
  for (;;) {
    size_t n = FL_TRY(platform::read_full(fd.get(), buf));
    scan.packs_needed = std::max(scan.packs_needed, packs_named(ByteView(buf.data(), n)));
    if (n < buf.size()) return scan;
  }
}

// The pack table of `packs.bin`'s records; none when a tier byte is unknown
// or a pack id repeats.
std::optional<PackTable> read_pack_table(ByteView records) {
  PackTable table;
  for (size_t at = 0; at + kPackRecordSize <= records.size(); at += kPackRecordSize) {
    const uint8_t* rec = records.data() + at;
    auto tier = pack::tier_from_byte(rec[kTierOffset]);
    if (!tier) return std::nullopt;
    if (!table.insert(record_id(rec), *tier).second) return std::nullopt;
  }
  return table;
}

// An absent, non-regular or empty list counts as no seen segments.
bool has_seen_segments(const std::filesystem::path& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

Result<void> create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(Error::os(ec.value(), "mkdir"));
  return {};
}

}  // namespace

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
  if (!fd.ok() || file_size == 0) return Mapping();
  auto size = static_cast<size_t>(file_size);
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (at == MAP_FAILED) return fail_errno("mmap");
  Mapping mapping(static_cast<const uint8_t*>(at), size);
  if (size % kRecordSize != 0) return fail(store::Internal{"local index is corrupt"});
  // Lookups touch a few records each, anywhere in the table: read-ahead
  // would only evict useful pages. The advice is a hint; its failure is not.
  (void)::madvise(at, size, MADV_RANDOM);
  return mapping;
}

// A destructor has no one to tell; writers whose bytes matter close() first.
FileWriter::~FileWriter() { (void)close(); }

Result<void> FileWriter::open_with(const std::filesystem::path& file, int flags, size_t buffer) {
  (void)close();  // given up: callers close() first when its bytes matter
  new_name_ = false;
  auto fd = open_file(file, flags & ~O_CREAT);
  if (!fd && os_code(fd.error()) == ENOENT && (flags & O_CREAT)) {
    fd = open_file(file, flags | O_EXCL, 0600);
    new_name_ = fd.has_value();
  }
  if (!fd) return fail(fd.error());
  fd_ = *fd;
  file_ = file;
  capacity_ = buffer;
  buffer_.clear();
  return {};
}

Result<void> FileWriter::open_append(const std::filesystem::path& file, size_t buffer) {
  return open_with(file, O_WRONLY | O_APPEND | O_CREAT, buffer);
}

Result<void> FileWriter::create(const std::filesystem::path& file, size_t buffer) {
  return open_with(file, O_WRONLY | O_CREAT | O_TRUNC, buffer);
}

Result<void> FileWriter::write(ByteView bytes) {
  if (capacity_ == 0) return platform::write_all(fd_, bytes);
  if (buffer_.size() + bytes.size() > capacity_) FL_CHECK(flush());
  if (bytes.size() >= capacity_) return platform::write_all(fd_, bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Result<void> FileWriter::flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? errno : EIO;
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(done));
      return fail(Error::os(code, "write"));
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return {};
}

Result<void> FileWriter::sync() {
  FL_CHECK(flush());
  FL_CHECK(platform::sync_fd(fd_));
  if (new_name_) {
    FL_CHECK(platform::sync_folder(file_.parent_path()));
    new_name_ = false;
  }
  return {};
}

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
  if (::fstat(fd_, &st) != 0) return fail_errno("fstat");
  if (static_cast<uint64_t>(st.st_size) <= size) return {};
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return fail_errno("ftruncate");
  }
  return {};
}

Result<void> rewrite_byte(const std::filesystem::path& file, uint64_t offset, uint8_t byte) {
  platform::Fd fd(FL_TRY(open_file(file, O_WRONLY)));
  for (;;) {
    ssize_t n = ::pwrite(fd.get(), &byte, 1, static_cast<off_t>(offset));
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return fail(Error::os(n < 0 ? errno : EIO, "pwrite"));
  }
  return platform::sync_fd(fd.get());
}

Result<Bytes> open_records(const std::filesystem::path& file, size_t record_size) {
  auto read = FL_TRY(read_file(file));
  if (!read) return Bytes();
  Bytes bytes = std::move(*read);
  size_t whole = bytes.size() / record_size * record_size;
  if (whole == bytes.size()) return bytes;
  // A write cut short by a crash: drop the torn record for good, so that
  // later appends start on a record boundary.
  FL_CHECK(truncate_durably(file, whole));
  bytes.resize(whole);
  return bytes;
}

Result<void> remove_if_any(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail_errno("unlink");
  return {};
}

Result<std::shared_ptr<Index>> Index::open(const std::filesystem::path& folder) {
  FL_CHECK(create_folder(folder));
  std::shared_ptr<Index> index(new Index(folder));
  Bytes delta = FL_TRY(open_records(index->file(kDeltaName), kRecordSize));
  TableScan table = FL_TRY(scan_table(index->file(kTableName)));
  Bytes packs = FL_TRY(open_records(index->file(kPacksName), kPackRecordSize));
  std::optional<PackTable> pack_table = read_pack_table(packs);
  bool holds_anything = !delta.empty() || table.size > 0;

  bool afresh = !pack_table || !table.good ||
                std::max(table.packs_needed, packs_named(delta)) > pack_table->size() ||
                (!holds_anything && has_seen_segments(index->file(kSegmentsName)));
  if (afresh) {
    // Refilled from the index segments in storage; the list of segments
    // already read goes too, or they would never be read again.
    for (auto name : {kSegmentsName, kTableName, kDeltaName, kPacksName}) {
      FL_CHECK(remove_if_any(index->file(name)));
    }
  } else {
    index->packs_ = std::move(*pack_table);
    index->delta_.reserve(delta.size() / kRecordSize);
    for (size_t at = 0; at < delta.size(); at += kRecordSize) {
      index->delta_.insert_or_assign(record_id(&delta[at]), record_loc(&delta[at]));
    }
  }
  index->table_ = FL_TRY(map_table(index->file(kTableName)));
  return index;
}

Index::~Index() {
  // Best effort: only a commit promises that records last.
  (void)delta_file_.close();
}

}  // namespace ferrolune::index
