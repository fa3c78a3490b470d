#include "tests/support/private_mount.h"

#include <sched.h>
#include <sys/mount.h>

#include <system_error>

#include "tests/support/crash.h"

namespace ferrolune::testing {
namespace {
constexpr int kCannotMount = 77;
}  // namespace

std::optional<bool> with_tmpfs_at(const std::filesystem::path& mount_point,
                                  const std::function<bool()>& check) {
  Ending ending;
  try {
    ending = run_in_child([&] {
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16m") != 0) {
        return kCannotMount;
      }
      return check() ? 0 : 1;
    });
  } catch (const std::system_error&) {
    return std::nullopt;  // no child to mount in
  }
  if (!ending.exited()) return false;
  if (ending.exit_code() == kCannotMount) return std::nullopt;
  return ending.exit_code() == 0;
}

}  // namespace ferrolune::testing
