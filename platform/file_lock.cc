/*
 * Polls for a flock without blocking in the kernel, and separately searches the lock table for
 * another process's grant on the same file, matched by device and inode rather than by path.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <thread>

#include "base/lines.h"
#include "platform/read_file.h"

namespace ferrolune::platform {

std::expected<Fd, LockMiss> lock_file_within(const std::filesystem::path& file,
                                             std::chrono::milliseconds wait) {
  constexpr auto kRetry = std::chrono::milliseconds(20);
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.ok()) return std::unexpected(LockMiss::Unopened);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // On success the open descriptor moves to the caller with the lock on it; on a timeout it
    // closes here.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    // Checked after a try, so a wait of zero still makes one attempt; a wait of 50 ms tries at
    // about 0, 20, 40 and 60 ms.
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(LockMiss::Busy);
    std::this_thread::sleep_for(kRetry);
  }
}

bool held_by_another(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  Result<Bytes> table = read_file("/proc/locks", kNoCap);
  if (!table) return false;
  // A granted lock reads "1: FLOCK  ADVISORY  WRITE 4242 fe:00:1234 0 EOF":
  // the process, then the device and the inode; a waiter has "->" after its
  // number.
  const std::string device_and_inode = fmt::format(" {:02x}:{:02x}:{} ", ::major(st.st_dev),
                                                   ::minor(st.st_dev), st.st_ino);
  // The leading space keeps process 242 from matching a line of process 4242.
  const std::string mine = fmt::format(" {}{}", ::getpid(), device_and_inode);
  const std::string_view text(reinterpret_cast<const char*>(table->data()), table->size());
  for (std::string_view line : lines::split(text)) {
    if (line.find(" FLOCK ") == std::string_view::npos) continue;
    if (line.find("->") != std::string_view::npos) continue;
    // The closing space keeps inode 123 from matching 1234.
    if (line.find(device_and_inode) == std::string_view::npos) continue;
    // This process's own grant doesn't end the search: a shared flock may have further holders on
    // later lines.
    if (line.find(mine) == std::string_view::npos) return true;
  }
  return false;
}

}  // namespace ferrolune::platform
