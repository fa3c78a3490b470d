#include "core/restore/write_files_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "base/file_time.h"
#include "base/random.h"
#include "core/restore/failure_text_internal.h"
#include "core/select/leftover.h"
#include "core/select/xattr.h"
#include "platform/fd.h"
#include "platform/folders.h"

namespace ferrolune::restore {
namespace fs = std::filesystem;
namespace {

// The most one write call hands the system. The kernel caches a write in
// a block of memory as large as the write where it can: for a large write
// on a machine whose memory is fragmented it first compacts memory to find
// one, while it holds the file's lock. Blocks of this size are still found
// without compacting, and each call costs the system far less per byte
// than a smaller one (at 32 KiB, writing a GiB cost several times the
// processor time it costs at this size, in calls and in page bookkeeping).
// Only one thread writes a file at a time (file_writes.h), so none waits on
// another's call.
constexpr size_t kWritePiece = 256 * 1024;

// Writes all of `data` at `offset`; the system's error code, or 0.
int write_at(int fd, std::span<const uint8_t> data, uint64_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    const size_t piece = std::min(data.size() - done, kWritePiece);
    ssize_t n = ::pwrite(fd, data.data() + done, piece, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // no progress: the device takes nothing more
    done += static_cast<size_t>(n);
  }
  return 0;
}

bool all_zero(std::span<const uint8_t> data) {
  return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
}

// Reads the file chunk by chunk and compares the blob ids.
bool file_matches_chunks(const keys::Keys& keys, int fd, const std::vector<tree::ChunkRef>& chunks) {
  Bytes buffer;
  for (const tree::ChunkRef& c : chunks) {
    buffer.resize(c.len);
    Result<size_t> got = platform::read_full(fd, buffer);
    if (!got || *got != c.len) return false;
    if (tree::tree_id(keys, buffer) != c.id) return false;
  }
  return true;
}

// Whether a folder between the destination and the file is a symbolic link;
// folders that cannot be examined are passed over.
bool under_a_link(const fs::path& file, const fs::path& destination) {
  fs::path at = destination;
  for (const fs::path& part : file.parent_path().lexically_relative(destination)) {
    if (part == ".") continue;
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

}  // namespace

fs::path common_folder(const fs::path& a, const fs::path& b) {
  if (a.empty()) return b;
  fs::path common;
  for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end() && *x == *y; ++x, ++y) {
    common /= *x;
  }
  return common;
}

int write_keeping_holes(int fd, std::span<const uint8_t> data, uint64_t offset, uint64_t block) {
  size_t start = 0;  // the beginning of the run still to write
  for (size_t at = 0; at < data.size();) {
    const size_t len = std::min<uint64_t>(block - (offset + at) % block, data.size() - at);
    if (len == block && all_zero(data.subspan(at, len))) {
      if (int code = write_at(fd, data.subspan(start, at - start), offset + start)) return code;
      start = at + len;
    }
    at += len;
  }
  return write_at(fd, data.subspan(start), offset + start);
}

bool ends_in_hole(std::span<const uint8_t> data, uint64_t block) {
  if (data.empty() || data.size() % block != 0) return false;
  return all_zero(data.subspan(data.size() - block));
}

std::vector<size_t> read_order(std::span<const uint32_t> first_folders, size_t lanes) {
  std::vector<size_t> sorted(first_folders.size());
  std::iota(sorted.begin(), sorted.end(), size_t{0});
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](size_t a, size_t b) { return first_folders[a] < first_folders[b]; });
  const size_t lane = (sorted.size() + lanes - 1) / std::max<size_t>(lanes, 1);
  std::vector<size_t> order;
  for (size_t step = 0; step < lane; ++step) {
    for (size_t at = step; at < sorted.size(); at += lane) order.push_back(sorted[at]);
  }
  return order;
}

timespec time_of(int64_t ns) {
  if (ns < 0) ns = 0;
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

Result<void> set_mtime(int fd, int64_t ns, const fs::path& path) {
  const timespec times[2] = {{0, UTIME_OMIT}, time_of(ns)};
  if (::futimens(fd, times) != 0) return fail_errno("futimens", path);
  return {};
}

bool looks_in_place(const PlannedFile& file, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != file.size) return false;
  if ((st.st_mode & 07777) != (file.mode & 07777)) return false;
  return file_time_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) == std::max<int64_t>(file.mtime, 0);
}

fs::path nearest_existing(const fs::path& path) {
  struct stat st {};
  for (fs::path at = path; !at.empty(); at = at.parent_path()) {
    if (::stat(at.c_str(), &st) == 0) return at;
    if (at == at.parent_path()) break;
  }
  return {};
}

Result<bool> already_in_place(control::Control& control, const keys::Keys& keys,
                              const PlannedFile& file, const fs::path& destination) {
  FL_CHECK(control.checkpoint());
  struct stat st {};
  if (::lstat(file.path.c_str(), &st) != 0 || !looks_in_place(file, st)) return false;
  if (under_a_link(file.path, destination)) return false;
  platform::Fd fd(::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return false;
  return file_matches_chunks(keys, fd.get(), file.chunks);
}

namespace {

// Whether a refusal of `attribute` says that no file here could take it: a
// disk that keeps no attributes of its kind (ENOTSUP is the same code), or
// a namespace other than the user's that only a privilege may write. A new
// file would meet either as well, so neither is a change to put back.
bool cannot_take(const xattr::sys::Attribute& attribute, int code) {
  return code == EOPNOTSUPP || (code == EPERM && !attribute.first.starts_with("user."));
}

// The user's own attributes follow the file's write permission.
bool refused_by_mode(const xattr::sys::Attribute& attribute, int code) {
  return code == EACCES && attribute.first.starts_with("user.");
}

// What setting a file's attributes came to.
struct Setting {
  bool put = false;                     // one was taken
  xattr::sys::Attributes by_mode;       // refused by the file's mode
  std::optional<std::string> failure;   // the first other refusal, as a restore tells it
};

Setting set_each(const PlannedFile& file, const xattr::sys::Attributes& attributes,
                 const fs::path& destination) {
  Setting setting;
  for (const xattr::sys::Attribute& attribute : attributes) {
    const int code = xattr::sys::set(file.path, attribute);
    if (code == 0) {
      setting.put = true;
    } else if (refused_by_mode(attribute, code)) {
      setting.by_mode.push_back(attribute);
    } else if (!cannot_take(attribute, code) && !setting.failure) {
      setting.failure = attribute_failure_text(attribute.first, code, file.path, destination);
    }
  }
  return setting;
}

// Sets `attributes`, which the file's mode refused, with the file made
// writable by its owner for the moment; its mode is set back at once,
// whatever setting them came to. A mode that can't be set back is told
// rather than left changed unsaid.
Setting set_while_writable(const PlannedFile& file, const xattr::sys::Attributes& attributes,
                           const fs::path& destination) {
  const auto failed = [&](int code) {
    Setting setting;
    setting.failure =
        attribute_failure_text(attributes.front().first, code, file.path, destination);
    return setting;
  };
  platform::Fd fd(::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return failed(errno);
  const mode_t mode = st.st_mode & 07777;
  // Writable by its owner already, the file refused someone else.
  if (!S_ISREG(st.st_mode) || (mode & S_IWUSR) != 0) return failed(EACCES);
  if (::fchmod(fd.get(), mode | S_IWUSR) != 0) return failed(errno);
  Setting setting = set_each(file, attributes, destination);
  if (!setting.by_mode.empty() && !setting.failure) {
    setting.failure = attribute_failure_text(setting.by_mode.front().first, EACCES, file.path,
                                             destination);
  }
  if (::fchmod(fd.get(), mode) != 0) {
    const int code = errno;
    setting.failure = fmt::format(
        "its mode couldn't be set back to {:04o} after its attributes were put back, so you can "
        "still write to it: {}",
        mode, failure_text(code, file.path, destination));
  }
  return setting;
}

// Sets the saved attributes the file lacks: put back when any was taken, as
// saved when none could be, failed when one was refused for another cause
// than that no file here could take it.
InPlace put_back_attributes(const PlannedFile& file, const xattr::sys::Attributes& astray,
                            const fs::path& destination) {
  Setting setting = set_each(file, astray, destination);
  if (!setting.by_mode.empty()) {
    Setting writable = set_while_writable(file, setting.by_mode, destination);
    setting.put = setting.put || writable.put;
    if (!setting.failure) setting.failure = std::move(writable.failure);
  }
  if (setting.failure) return {Found::kFailed, std::move(*setting.failure)};
  return {setting.put ? Found::kPutBack : Found::kAsSaved, {}};
}

}  // namespace

Result<InPlace> found_in_place(control::Control& control, const keys::Keys& keys,
                               const PlannedFile& file, const fs::path& destination) {
  if (!FL_TRY(already_in_place(control, keys, file, destination))) return InPlace{};
  const xattr::sys::Attributes astray = xattr::sys::astray(file.path, file.xattrs);
  if (astray.empty()) return InPlace{Found::kAsSaved, {}};
  return put_back_attributes(file, astray, destination);
}

bool link_in_place(const PlannedLink& link, const fs::path& destination) {
  struct stat st {};
  if (::lstat(link.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (file_time_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) != std::max<int64_t>(link.mtime, 0)) {
    return false;
  }
  // One byte more than the saved target: a longer one reads as longer.
  std::string target(link.target.size() + 1, '\0');
  const ssize_t n = ::readlink(link.path.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<size_t>(n) != link.target.size()) return false;
  target.resize(static_cast<size_t>(n));
  return target == link.target && !under_a_link(link.path, destination);
}

bool fresh_destination(const fs::path& destination) {
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  return fs::directory_iterator(destination, ec) == fs::directory_iterator() && !ec;
}

Result<void> Folders::make(const fs::path& folder) {
  MutexLock lock(mutex_);
  if (made_.contains(folder.native())) return {};
  if (made_.empty()) FL_CHECK(make_destination());
  fs::path at = destination_;
  for (const fs::path& part : folder.lexically_relative(destination_)) {
    if (part == ".") continue;
    at /= part;
    if (made_.contains(at.native())) continue;
    FL_CHECK(make_one(at));
    made_.insert(at.native());
  }
  return {};
}

Result<void> Folders::make_destination() {
  made_.insert(destination_.native());
  std::error_code ec;
  fs::create_directories(destination_, ec);
  if (ec) return fail(Error::os(ec.value(), "mkdir", destination_));
  if (!fresh_) sweep_leftovers(destination_);
  return {};
}

// A folder just made holds no leftovers; one that was there is swept.
Result<void> Folders::make_one(const fs::path& at) {
  if (::mkdir(at.c_str(), 0777) == 0) return {};
  if (errno != EEXIST) return fail_errno("mkdir", at);
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0) return fail_errno("lstat", at);
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(at.c_str()) != 0) return fail_errno("unlink", at);
    if (::mkdir(at.c_str(), 0777) != 0) return fail_errno("mkdir", at);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return fail(Error::os(EEXIST, "mkdir", at));
  sweep_leftovers(at);
  return {};
}

TemporaryNames::TemporaryNames() { renew(); }

void TemporaryNames::renew() {
  uint64_t prefix = 0;
  random::fill({reinterpret_cast<uint8_t*>(&prefix), sizeof prefix});
  prefix_ = prefix;
}

std::string TemporaryNames::next() {
  return fmt::format(".{:016x}{:016x}{}", prefix_.load(), counter_.fetch_add(1), kLeftoverSuffix);
}

void sweep_leftovers(const fs::path& folder) {
  for (const std::string& name : platform::names_or_none(folder)) {
    if (!is_leftover_name(name)) continue;
    fs::path entry = folder / name;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    (void)::unlink(entry.c_str());  // a leftover that stays is swept next time
  }
}

platform::Fd open_unnamed(int at, mode_t mode) {
  return platform::Fd(::openat(at, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode));
}

bool unnamed_refused(int code) {
  // Older kernels see the flag as a folder opened for writing (EISDIR);
  // file systems without it say EOPNOTSUPP, some EINVAL.
  return code == EOPNOTSUPP || code == EISDIR || code == EINVAL;
}

bool name_unnamed(int fd, int at, const std::string& name) {
  // Newer systems let a file's opener name it by its handle alone; older
  // ones keep that for a privilege, refused as ENOENT, and then the path of
  // the handle in /proc does it, at the cost of a walk through /proc. Once
  // that has named a file where the handle alone could not, the handle
  // alone is not tried again.
  static std::atomic<bool> by_handle{true};
  if (by_handle.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", at, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT) return false;
  }
  const std::string handle = fmt::format("/proc/self/fd/{}", fd);
  if (::linkat(AT_FDCWD, handle.c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  by_handle.store(false, std::memory_order_relaxed);
  return true;
}

int HeldFolders::at(const fs::path& folder) {
  OfOneWorker& held = held_.local();
  Held* oldest = &held.folders[0];
  for (Held& h : held.folders) {
    if (h.fd.ok() && h.path == folder.native()) {
      h.used = ++held.uses;
      return h.fd.get();
    }
    if (h.used < oldest->used) oldest = &h;
  }
  oldest->fd = platform::Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  oldest->path = folder.native();
  oldest->used = ++held.uses;
  return oldest->fd.ok() ? oldest->fd.get() : AT_FDCWD;
}

}  // namespace ferrolune::restore
