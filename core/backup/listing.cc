/*
 * Lists a folder by opening it, pulling raw kernel records in batches and calling a status
 * function on each name relative to the open folder. The batch route is all or nothing: once it
 * fails, the stream route opens the folder afresh by path and asks for every status again. The
 * stream route instead keeps errors met part way as entries among the others. Both status calls
 * end in the same `Stat` form, so results compare whichever call answered.
 */
#include "core/backup/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/file_time.h"
#include "platform/fd.h"

namespace ferrolune::listing {
namespace {

constexpr size_t kBatch = 131'072;
// The device needs no bit here: statx fills it in whatever the mask.
constexpr unsigned kFields =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;

// Cleared for good once the kernel says it has no statx.
std::atomic<bool> statx_known{true};

// The buffer is still being parsed while `stat` runs, so a `StatFn` must not list a folder through
// `sys` on the same thread.
uint8_t* batch_buffer() {
  thread_local std::unique_ptr<uint8_t[]> buffer = std::make_unique<uint8_t[]>(kBatch);
  return buffer.get();
}

bool dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

Stat from_statx(const struct statx& sx) {
  return Stat{.size = sx.stx_size,
              .file_id = sx.stx_ino,
              .device = makedev(sx.stx_dev_major, sx.stx_dev_minor),
              .mtime_ns = file_time_ns(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec),
              .ctime_ns = file_time_ns(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec),
              .mode = sx.stx_mode,
              .flags = 0};
}

// The kernel's record layout: `name` starts at byte 19, right after `type`, and `reclen` includes
// any padding after the name.
struct Dirent64 {
  uint64_t ino;
  int64_t off;
  uint16_t reclen;
  uint8_t type;
  char name[];
};

// Reads the whole folder through getdents64; false when a call fails, in
// which case `out` holds a part to throw away.
bool read_batches(int dir, StatFn stat, std::vector<Entry>& out) {
  uint8_t* buf = batch_buffer();
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buf, kBatch);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (long at = 0; at < n;) {
      const auto* d = reinterpret_cast<const Dirent64*>(buf + at);
      // A zero length would loop forever, and a record must end inside the batch: with n = 48, at
      // = 24 and reclen = 32, it would end at 56.
      if (d->reclen == 0 || at + d->reclen > n) return false;
      at += d->reclen;
      if (dot_or_dotdot(d->name)) continue;
      out.push_back(Named{d->name, stat(dir, d->name)});
    }
  }
}

}  // namespace

Stat from_stat(const struct stat& st) {
  return Stat{.size = static_cast<uint64_t>(st.st_size),
              .file_id = st.st_ino,
              .device = st.st_dev,
              .mtime_ns = file_time_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
              .ctime_ns = file_time_ns(st.st_ctim.tv_sec, st.st_ctim.tv_nsec),
              .mode = st.st_mode,
              .flags = 0};
}

Result<Stat> stat_at(int dir, const char* name) {
  if (statx_known.load(std::memory_order_relaxed)) {
    struct statx sx;
    if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kFields, &sx) == 0) {
      return from_statx(sx);
    }
    // ENOSYS turns statx off for every thread; EPERM sends only this call to fstatat. Relaxed
    // order is enough, since a stale true costs just one more refused call.
    if (errno == ENOSYS) statx_known.store(false, std::memory_order_relaxed);
    if (errno != ENOSYS && errno != EPERM) return fail_errno("statx", name);
  }
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno("fstatat", name);
  return from_stat(st);
}

Result<std::vector<Entry>> through_stream(const std::filesystem::path& folder, StatFn stat) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_errno("open", folder);
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    // Taken before `close`, which may overwrite errno.
    Error e = Error::os(errno, "fdopendir", folder);
    ::close(fd);
    return fail(std::move(e));
  }
  std::vector<Entry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart.
    errno = 0;
    const dirent* d = ::readdir(stream);
    if (d == nullptr) {
      if (errno == 0) break;
      out.push_back(fail(Error::os(errno, "readdir", folder)));
      // A stream that keeps failing at the same place would never end.
      if (out.size() > 1 && !out[out.size() - 2]) break;
      continue;
    }
    if (dot_or_dotdot(d->d_name)) continue;
    out.push_back(Named{d->d_name, stat(::dirfd(stream), d->d_name)});
  }
  ::closedir(stream);
  return out;
}

Result<std::vector<Entry>> sys(const std::filesystem::path& folder) {
  return sys(folder, stat_at);
}

Result<std::vector<Entry>> sys(const std::filesystem::path& folder, StatFn stat) {
  // `open` stops at the first NUL, so "/a\0b" would list "/a" instead.
  if (folder.native().find('\0') != std::string::npos) {
    return fail("the path {} holds a NUL byte", folder.native().c_str());
  }
  platform::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return fail_errno("open", folder);
  std::vector<Entry> out;
  if (read_batches(dir.get(), stat, out)) return out;
  return through_stream(folder, stat);
}

}  // namespace ferrolune::listing
