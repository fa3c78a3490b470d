#include "tests/support/fs_image.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "tests/support/crash.h"
#include "tests/support/shell.h"

namespace ferrolune::testing {
namespace fs = std::filesystem;

namespace {

constexpr int kCannotMount = 77;

// XFS refuses file systems under 300 MiB.
constexpr uintmax_t kImageBytes = 320ull << 20;

bool make_image(const std::string& type, const fs::path& image) {
  std::error_code ec;
  { std::ofstream(image, std::ios::binary | std::ios::trunc); }
  fs::resize_file(image, kImageBytes, ec);
  if (ec) return false;
  std::string force = type == "ext4" ? "-F" : "-f";
  return shell("mkfs." + type + " -q " + force + " " + image.string() + " 2>&1").status == 0;
}

}  // namespace

std::optional<bool> with_image_at(const std::string& type, const fs::path& image,
                                  const fs::path& mount_point, const std::function<void()>& check) {
  if (!make_image(type, image)) return std::nullopt;
  std::error_code ec;
  fs::create_directories(mount_point, ec);
  Ending ending;
  try {
    ending = run_in_child([&] {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return kCannotMount;
      }
      std::string mount = "mount -t " + type + " -o loop " + image.string() + " " + mount_point.string() +
                          " >/dev/null 2>&1";
      if (std::system(mount.c_str()) != 0) return kCannotMount;
      check();
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (!ending.exited()) return false;
  if (ending.exit_code() == kCannotMount) return std::nullopt;
  return ending.exit_code() == 0;
}

}  // namespace ferrolune::testing
