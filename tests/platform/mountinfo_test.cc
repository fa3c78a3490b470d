#include "platform/mountinfo.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/private_mount.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::platform {
namespace {

namespace fs = std::filesystem;

// A table as the kernel writes it: optional fields or none, escaped
// spaces, a bind mount (root not "/"), mounts stacked on one point, a mount
// hidden under a later one, and lines of another shape in between.
constexpr std::string_view kTable =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "30 22 8:17 / /media/alice/My\\040Photos ro,nosuid,nodev - vfat /dev/sdb1 ro,fmask=0022\n"
    "31 22 8:2 /srv/data /mnt/bound rw,relatime shared:1 master:7 - ext4 /dev/sda2 rw\n"
    "this line is not a mount\n"
    "32 22 0:40 / /mnt/stack rw - tmpfs tmpfs rw,size=1024k\n"
    "33 32 0:41 / /mnt/stack rw - tmpfs tmpfs rw,size=2048k\n"
    "34 22 0:42 / /mnt/old rw - tmpfs tmpfs rw\n"
    "35 34 0:43 / /mnt/old/inner rw - tmpfs tmpfs rw\n"
    "36 34 0:44 / /mnt/old rw - tmpfs tmpfs rw\n"
    "37 22 0:45 / /back\\134slash rw - tmpfs tmpfs rw\n"
    "38 22 0:46 / /no-separator rw shared:3 ext4 /dev/sdc1 rw\n";

TEST(Mountinfo, ReadsEveryFieldAndUnescapesPaths) {
  std::vector<MountEntry> table = parse_mountinfo(kTable);
  ASSERT_EQ(table.size(), 10u);  // the two odd lines are skipped
  EXPECT_EQ(table[0],
            (MountEntry{22, 1, 8, 2, "/", "/", "rw,relatime", "ext4", "/dev/sda2", "rw"}));
  EXPECT_EQ(table[2].mount_point, "/media/alice/My Photos");
  EXPECT_EQ(table[2].options, "ro,nosuid,nodev");
  EXPECT_EQ(table[2].super_options, "ro,fmask=0022");
  EXPECT_EQ(table[3].root, "/srv/data");
  EXPECT_EQ(table[3].fs_type, "ext4");
  EXPECT_EQ(table[9].mount_point, "/back\\slash");
}

TEST(Mountinfo, OptionsMatchWholeItems) {
  EXPECT_TRUE(has_option("ro,nosuid", "ro"));
  EXPECT_TRUE(has_option("rw,relatime,ro", "ro"));
  EXPECT_FALSE(has_option("rw,errors=remount-ro", "ro"));
  EXPECT_FALSE(has_option("", "ro"));
}

TEST(Mountinfo, FindsTheMountThatHoldsAPath) {
  std::vector<MountEntry> table = parse_mountinfo(kTable);
  struct Case {
    const char* path;
    uint32_t id;
  } cases[] = {
      {"/", 22},
      {"/etc/passwd", 22},
      {"/media/alice/My Photos/2024", 30},
      {"/media/alice/My Photos2", 22},  // a longer name is no folder inside
      {"/mnt/bound/file", 31},
      {"/mnt/stack/x", 33},      // the later of two mounts on one point
      {"/mnt/old/inner/x", 36},  // the inner mount is hidden under 36
      {"/proc/self", 23},
  };
  for (const Case& c : cases) {
    const MountEntry* m = mount_holding(table, c.path);
    ASSERT_NE(m, nullptr) << c.path;
    EXPECT_EQ(m->id, c.id) << c.path;
  }
  EXPECT_EQ(mount_holding({}, "/x"), nullptr);
  EXPECT_EQ(mount_holding(table, "relative/x"), nullptr);
}

// Ids repeat only in a table that was not written by the kernel; climbing
// such a stack must still end.
TEST(Mountinfo, ATableWithACycleStillAnswers) {
  std::vector<MountEntry> table = parse_mountinfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 0:1 / /a rw - tmpfs tmpfs rw\n"
      "3 2 0:2 / /a rw - tmpfs tmpfs rw\n"
      "2 3 0:3 / /a rw - tmpfs tmpfs rw\n");
  const MountEntry* m = mount_holding(table, "/a/b");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mount_point, "/a");
}

TEST(Mountinfo, ReadsThisProcessTable) {
  std::vector<MountEntry> table = read_mountinfo();
  ASSERT_FALSE(table.empty());
  const MountEntry* m = mount_holding(table, "/");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mount_point, "/");
  EXPECT_TRUE(read_mountinfo("/nonexistent/mountinfo").empty());
}

// Real mounts in a mount namespace of the test's own: the holder of a path
// follows a bind mount, and a new mount is reported as a change.
TEST(Mountinfo, RealMountsAreFoundAndChangesReported) {
  testing::TempDir dir;
  const fs::path point = dir / "t";
  fs::create_directories(point);
  fs::create_directories(dir / "bound");
  auto answer = testing::with_tmpfs_at(point, [&] {
    std::atomic<int> changes{0};
    auto watch = MountChanges::start([&] { ++changes; });
    if (!watch) return false;
    fs::create_directories(point / "one");
    if (::mount((point / "one").c_str(), (dir / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return false;
    }
    (void)testing::eventually([&] { return changes.load() > 0; });
    std::vector<MountEntry> table = read_mountinfo();
    const MountEntry* in_tmpfs = mount_holding(table, point / "one" / "x");
    const MountEntry* in_bind = mount_holding(table, dir / "bound" / "x");
    return changes.load() > 0 && in_tmpfs && in_tmpfs->mount_point == point.native() &&
           in_tmpfs->fs_type == "tmpfs" && in_bind &&
           in_bind->mount_point == (dir / "bound").native() && in_bind->root == "/one";
  });
  if (!answer) GTEST_SKIP() << "this machine does not let tests mount";
  EXPECT_TRUE(*answer);
}

}  // namespace
}  // namespace ferrolune::platform
