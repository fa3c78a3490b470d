#include "tests/support/private_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ferrolune::testing {
namespace {
constexpr int kCannotMount = 77;
}  // namespace

std::optional<bool> with_tmpfs_at(const std::filesystem::path& mount_point,
                                  const std::function<bool()>& check) {
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16m") != 0) {
      ::_exit(kCannotMount);
    }
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return false;
  if (WEXITSTATUS(status) == kCannotMount) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

}  // namespace ferrolune::testing
