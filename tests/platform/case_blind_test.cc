// Whether a destination ignores case: this machine's own folders do not; a
// FAT image does everywhere; ext4 does only in folders with the casefold
// flag. Images need root and loop devices, and skip where mounting is refused.
#include "platform/case_blind.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fd.h"
#include "tests/support/private_mount.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::platform {
namespace {
namespace fs = std::filesystem;

TEST(CaseBlind, OrdinaryFoldersAndPathsNotYetMade) {
  ferrolune::testing::TempDir dir;
  EXPECT_FALSE(case_blind(dir.path()));
  EXPECT_FALSE(case_blind(dir / "not/made/yet"));
  EXPECT_FALSE(case_blind("relative/nowhere"));
}

TEST(CaseBlind, FatImage) {
  ferrolune::testing::TempDir dir;
  fs::create_directory(dir / "m");
  auto r = ferrolune::testing::with_image_at(dir / "m", "mkfs.vfat", 32, [&] {
    return case_blind(dir / "m") && case_blind(dir / "m/not/made");
  });
  if (!r) GTEST_SKIP() << "a FAT image can't be mounted here";
  EXPECT_TRUE(*r);
}

TEST(CaseBlind, Ext4CasefoldFolder) {
  ferrolune::testing::TempDir dir;
  fs::create_directory(dir / "m");
  auto r = ferrolune::testing::with_image_at(dir / "m", "mkfs.ext4 -q -O casefold", 64, [&] {
    fs::create_directory(dir / "m/cf");
    fs::create_directory(dir / "m/plain");
    Fd fd(::open((dir / "m/cf").c_str(), O_RDONLY | O_DIRECTORY));
    int flags = 0;
    if (!fd.ok() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags |= 0x40000000;  // casefold
    if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0) return false;
    return case_blind(dir / "m/cf") && case_blind(dir / "m/cf/new") && !case_blind(dir / "m/plain");
  });
  if (!r) GTEST_SKIP() << "an ext4 image with casefold can't be mounted here";
  EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace ferrolune::platform
