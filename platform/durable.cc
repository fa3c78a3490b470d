#include "platform/durable.h"

#include <fcntl.h>
#include <unistd.h>

namespace ferrolune::platform {
namespace {

Result<void> sync_opened(const std::filesystem::path& p, int flags) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(Error::os(errno, "open").context(fmt::format("syncing {}", p.string())));
  auto r = sync_fd(fd);
  ::close(fd);
  return context(std::move(r), fmt::format("syncing {}", p.string()));
}

}  // namespace

Result<void> sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail_errno("fsync");
  }
  return {};
}

Result<void> sync_file(const std::filesystem::path& file) { return sync_opened(file, O_RDONLY); }

Result<void> sync_folder(const std::filesystem::path& folder) {
  return sync_opened(folder, O_RDONLY | O_DIRECTORY);
}

}  // namespace ferrolune::platform
