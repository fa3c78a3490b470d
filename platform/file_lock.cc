#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <thread>

namespace ferrolune::platform {

std::expected<Fd, LockMiss> lock_file_within(const std::filesystem::path& file,
                                             std::chrono::milliseconds wait) {
  constexpr auto kRetry = std::chrono::milliseconds(20);
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.ok()) return std::unexpected(LockMiss::Unopened);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(LockMiss::Busy);
    std::this_thread::sleep_for(kRetry);
  }
}

}  // namespace ferrolune::platform
