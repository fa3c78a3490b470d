/*
 * Sends file changes through a replaceable table of system calls and builds safe replacement on
 * top of it. The new content is complete and synced under a temporary name before the rename shows
 * it to readers. The folder's sync comes last, since it is what makes the rename itself durable.
 */
#include "platform/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/fd.h"

namespace ferrolune::platform {
namespace {

class SystemDisk final : public Disk {
 public:
  int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  ssize_t write(int fd, const void* data, size_t size) override { return ::write(fd, data, size); }
  ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) override {
    return ::pwrite(fd, data, size, offset);
  }
  int ftruncate(int fd, off_t size) override { return ::ftruncate(fd, size); }
  int fsync(int fd) override { return ::fsync(fd); }
  int rename(const char* from, const char* to) override { return ::rename(from, to); }
  int unlink(const char* path) override { return ::unlink(path); }
  int mkdir(const char* path, mode_t mode) override { return ::mkdir(path, mode); }
};

// Set before any code runs, so a write made while statics are built finds it.
constinit SystemDisk system_disk;
// Atomic because any thread may fetch the disk; the exchange in UseDisk and the acquiring load in
// disk() make a newly installed disk visible fully built.
constinit std::atomic<Disk*> disk_in_use{&system_disk};

Result<void> sync_opened(const std::filesystem::path& p, int flags) {
  Fd fd(::open(p.c_str(), flags | O_CLOEXEC));
  if (!fd.ok()) return fail_errno("open", p);
  return sync_fd(fd.get(), p);
}

// Writes, syncs and renames the temporary; the caller removes it on failure.
Result<void> fill_and_rename(const std::filesystem::path& target,
                             const std::filesystem::path& temporary, mode_t mode,
                             const FillFile& write) {
  // O_TRUNC without O_EXCL lets a temporary left by a crash be reused. The mode applies only when
  // the file is created.
  Fd fd(disk().open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode));
  if (!fd.ok()) return fail_errno("open", temporary);
  FL_CHECK_CTX(fmt::format("writing {}", temporary.string()), write(fd.get()));
  // Must come before the rename: otherwise a power cut could leave the target's name on a file
  // whose data never reached the disk.
  FL_CHECK_CTX(fmt::format("syncing {}", temporary.string()), sync_fd(fd.get()));
  if (disk().rename(temporary.c_str(), target.c_str()) != 0) return fail_errno("rename", temporary);
  return {};
}

}  // namespace

Disk& disk() { return *disk_in_use.load(std::memory_order_acquire); }

// Replacements nest as long as they end in reverse order, since each restores the disk it found.
UseDisk::UseDisk(Disk& disk) : before_(disk_in_use.exchange(&disk)) {}

UseDisk::~UseDisk() { disk_in_use.store(before_); }

Result<void> sync_fd(int fd, const std::filesystem::path& file) {
  while (disk().fsync(fd) != 0) {
    if (errno != EINTR) return fail_errno("fsync", file);
  }
  return {};
}

Result<void> sync_file(const std::filesystem::path& file) { return sync_opened(file, O_RDONLY); }

Result<void> sync_folder(const std::filesystem::path& folder) {
  return sync_opened(folder, O_RDONLY | O_DIRECTORY);
}

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                          mode_t mode, const FillFile& write, const SyncFolder& sync) {
  // The error is already held in done when the temporary is unlinked, so a failing unlink can't
  // replace it.
  if (auto done = fill_and_rename(target, temporary, mode, write); !done) {
    (void)disk().unlink(temporary.c_str());
    return done;
  }
  // A bare name such as "index" has an empty parent, which can't be opened; its folder is the
  // current one.
  std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  // Past the rename there is no temporary left to remove, so a failure here is only reported.
  return sync ? sync(folder) : sync_folder(folder);
}

}  // namespace ferrolune::platform
