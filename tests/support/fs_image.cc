/*
 * Picks the mkfs command and image size for a file system type and leaves the making, mounting and
 * running to the with_image_at overload that takes them.
 */
#include "tests/support/fs_image.h"

#include <gtest/gtest.h>

#include <system_error>

#include "tests/support/private_mount.h"

namespace ferrolune::testing {

namespace {
// XFS refuses file systems under 300 MiB.
constexpr int kImageMegabytes = 320;
}  // namespace

std::optional<bool> with_image_at(const std::string& type, const std::filesystem::path& mount_point,
                                  const std::function<void()>& check) {
  std::error_code ec;
  std::filesystem::create_directories(mount_point, ec);
  // mkfs.ext4 spells its force flag -F, while mkfs.xfs and mkfs.btrfs take -f.
  const std::string force = type == "ext4" ? "-F" : "-f";
  return with_image_at(mount_point, "mkfs." + type + " -q " + force, kImageMegabytes, [&] {
    check();
    return !::testing::Test::HasFailure();
  });
}

}  // namespace ferrolune::testing
