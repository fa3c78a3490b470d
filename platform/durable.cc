#include "platform/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/fd.h"

namespace ferrolune::platform {
namespace {

Result<void> sync_opened(const std::filesystem::path& p, int flags) {
  Fd fd(::open(p.c_str(), flags | O_CLOEXEC));
  if (!fd.ok()) return fail_errno("open", p);
  return sync_fd(fd.get(), p);
}

// Writes, syncs and renames the temporary; the caller removes it on failure.
Result<void> fill_and_rename(const std::filesystem::path& target,
                             const std::filesystem::path& temporary, mode_t mode,
                             const FillFile& write) {
  Fd fd(::open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode));
  if (!fd.ok()) return fail_errno("open", temporary);
  FL_CHECK_CTX(fmt::format("writing {}", temporary.string()), write(fd.get()));
  FL_CHECK_CTX(fmt::format("syncing {}", temporary.string()), sync_fd(fd.get()));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail_errno("rename", temporary);
  return {};
}

}  // namespace

Result<void> sync_fd(int fd, const std::filesystem::path& file) {
  while (::fsync(fd) != 0) {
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
  if (auto done = fill_and_rename(target, temporary, mode, write); !done) {
    (void)::unlink(temporary.c_str());
    return done;
  }
  std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  return sync ? sync(folder) : sync_folder(folder);
}

}  // namespace ferrolune::platform
