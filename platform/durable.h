// Durable writes: the disk that every write of the program's own files goes
// through, a full sync, and replacing a file whole.
//
// A file is made durable with fsync; a rename or a new entry is made durable
// by syncing the folder that holds it. What was not synced may be gone after
// a power cut, or come back as zeros: the `Disk` seam lets a test stand in a
// disk that forgets it, and the shipped program pays one indirect call.
//
// Thread-safe; two writers of one file must serialise themselves, since they
// would share its temporary. The disk in use is changed only by tests, while
// nothing writes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "base/error.h"

namespace ferrolune::platform {

// The modes of the program's own files and folders in the state folder and
// beside it: only their owner may read them, whatever the umask.
inline constexpr mode_t kPrivateFile = 0600;
inline constexpr mode_t kPrivateFolder = 0700;

// The calls that change files, as the system makes them: the same return
// values and the same errno. Every open goes through `open`, reading ones
// too, so that a disk keeping account of files sees each one made.
class Disk {
 public:
  virtual ~Disk() = default;
  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t write(int fd, const void* data, size_t size) = 0;
  virtual ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) = 0;
  virtual int ftruncate(int fd, off_t size) = 0;
  virtual int fsync(int fd) = 0;
  virtual int rename(const char* from, const char* to) = 0;
  virtual int unlink(const char* path) = 0;
  virtual int mkdir(const char* path, mode_t mode) = 0;
};

// The disk in use: the system's own unless a test put another in its place.
Disk& disk();

// Puts `disk` in place of the disk in use while it lives, and the one before
// back when it goes. For tests, while no other thread writes.
class UseDisk {
 public:
  explicit UseDisk(Disk& disk);
  ~UseDisk();
  UseDisk(const UseDisk&) = delete;
  UseDisk& operator=(const UseDisk&) = delete;

 private:
  Disk* before_;
};

// Flushes an open file's data and metadata to stable storage, retried while
// a signal interrupts it; a failure names `file` when given.
Result<void> sync_fd(int fd, const std::filesystem::path& file = {});
// Opens and syncs a file by path.
Result<void> sync_file(const std::filesystem::path& file);
// Syncs a folder, so that entries created, renamed or removed in it last.
Result<void> sync_folder(const std::filesystem::path& folder);

// Replaces `target` whole through `temporary` (a sibling of it): `write`
// fills the new temporary (created with `mode`), which is synced, renamed
// over `target`, and then the folder is synced (by `sync`, when given, else
// by sync_folder).
//   - A failure before the rename removes the temporary and leaves the old
//     `target` untouched.
//   - A failure of the final folder sync leaves the new file in place, but a
//     crash may still bring the old one back.
// Every failure names the path it acted on.
using FillFile = std::function<Result<void>(int fd)>;
using SyncFolder = std::function<Result<void>(const std::filesystem::path& folder)>;
Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                          mode_t mode, const FillFile& write, const SyncFolder& sync = {});

}  // namespace ferrolune::platform
