/*
 * Checks which mounted disks are offered as external drives, which count as the computer's own
 * places beside home, and what can be told of a single disk. The Drives fixture builds a made-up
 * computer whose mount table and device tree are handed to the code as a sys::System, so the real
 * machine's disks play no part. The same set of disks serves each fixture test, and each asks a
 * different question of it. The plain tests at the end cover an unreadable table, the real
 * system's folders and the disk change handler.
 */
#include "platform/volumes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/platform/computer.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::volumes {

// GoogleTest finds this by argument-dependent lookup, so it must stay in Volume's own namespace;
// inside the unnamed namespace below it would not be found.
void PrintTo(const Volume& v, std::ostream* out) {
  *out << "{" << v.id << ", " << v.name << ", " << v.path << "}";
}

namespace {

namespace fs = std::filesystem;

using testing::Computer;
using testing::kNvme;
using testing::kUsbDisk;

class Drives : public ::testing::Test {
 protected:
  // Disks are described first, then mounted, and the two are tied by the major:minor number:
  // "8:17" is both the USB partition sdb1 and the mount at Photos. Most mounts exist to break one
  // rule each, so changing one can quietly remove the case it stands for.
  void SetUp() override {
    pc.add({"8:17", std::string(kUsbDisk) + "sdb/sdb1", "2C4E-11F0", false, false});
    pc.add({"8:33", std::string(kUsbDisk) + "sdc/sdc1", "tm-disk-uuid", false, false});
    pc.add({"8:49", std::string(kUsbDisk) + "sdd/sdd1", std::nullopt, false, false});
    pc.add({"8:65", std::string(kUsbDisk) + "sde/sde1", "inner-uuid", false, false});
    pc.add({"8:81", std::string(kUsbDisk) + "sdf/sdf1", "odd-name-uuid", false, false});
    pc.add({"259:2", std::string(kNvme) + "nvme0n1p2", "work-uuid", false, false});
    pc.add({"259:3", std::string(kNvme) + "nvme0n1p3", "archive-uuid", false, false});
    pc.add({"7:3", "virtual/block/loop3/loop3p1", "image-uuid", false, true});
    // This card is not on a USB path; the removable flag is what lets it count as external.
    pc.add({"179:1", "platform/mmc0/mmc0:aaaa/block/mmcblk0/mmcblk0p1", "card-uuid", true, false});

    photos = pc.mount({"media/alice/Photos", "8:17", "/dev/sdb1", "vfat", "rw", "/"});
    time_machine = pc.mount({"media/alice/Old Backups", "8:33", "/dev/sdc1", "ext4", "rw", "/"});
    // This folder is what marks the disk as a backup disk, which is then listed only if chosen.
    fs::create_directories(time_machine / "Backups.backupdb");
    pc.mount({"media/alice/NoId", "8:49", "/dev/sdd1", "ext4", "rw", "/"});
    pc.mount({"media/alice/Photos/Inner", "8:65", "/dev/sde1", "ext4", "rw", "/"});
    // The byte 0xe9 alone is not valid UTF-8. The volume's name is expected with U+FFFD in its
    // place, while its path keeps the raw byte, without which the folder could not be opened.
    odd = pc.mount({"media/alice/Caf\xe9", "8:81", "/dev/sdf1", "ext4", "rw", "/"});
    work = pc.mount({"media/alice/Work", "259:2", "/dev/nvme0n1p2", "ext4", "rw", "/"});
    pc.mount({"media/alice/Archive", "259:3", "/dev/nvme0n1p3", "ext4", "ro,nosuid", "/"});
    pc.mount({"media/alice/Image", "7:3", "/dev/loop3p1", "ext4", "rw", "/"});
    card = pc.mount({"run/media/alice/Card", "179:1", "/dev/mmcblk0p1", "exfat", "ro", "/"});
    pc.mount({"media/alice/Net", "0:50", "server:/export", "nfs4", "rw", "/"});
    // The same device as Photos, but mounted from its subfolder /sub and not from its root, so it
    // must not be listed as a second drive.
    pc.mount({"media/alice/Part", "8:17", "/dev/sdb1", "vfat", "rw", "/sub"});
    system = pc.system();
  }

  Computer pc;
  fs::path photos, time_machine, odd, work, card;
  sys::System system;
};

TEST_F(Drives, ExternalDrivesAreUnpluggableDisksWithAnIdInTheDriveFolders) {
  // Left out: a backup disk nobody chose, a disk without an id, a drive two
  // levels down, the computer's own disks, a disk image, a network share and
  // a part of a drive mounted a second time.
  std::vector<Volume> expected = {
      {"2C4E-11F0", "Photos", photos},
      {"odd-name-uuid", "Caf\xef\xbf\xbd", odd},
      {"card-uuid", "Card", card},  // read-only, and a removable medium on no USB bus
  };
  // No answer and a plain no both leave the backup disk out. The no is given for each id asked
  // about, yet the ordinary drives stay, so the choice only matters for backup disks.
  EXPECT_EQ(external_drives([](std::string_view) { return std::nullopt; }, system), expected);
  EXPECT_EQ(external_drives([](std::string_view) { return false; }, system), expected);
}

TEST_F(Drives, ABackupDiskIsListedOnlyWhenChosen) {
  auto yes_for_it = [](std::string_view id) -> std::optional<bool> {
    if (id == "tm-disk-uuid") return true;
    return std::nullopt;
  };
  std::vector<Volume> chosen = external_drives(yes_for_it, system);
  ASSERT_EQ(chosen.size(), 4u);
  // Drives come in the order of the mount table, which puts the backup disk right after Photos.
  EXPECT_EQ(chosen[1], (Volume{"tm-disk-uuid", "Old Backups", time_machine}));

  std::vector<Volume> among = external_drives_among({"tm-disk-uuid"}, system);
  EXPECT_EQ(among, chosen);
  // The ids only admit backup disks and do not filter the rest: a list naming none of the drives
  // still gives the three ordinary ones.
  EXPECT_EQ(external_drives_among({"other"}, system).size(), 3u);
}

TEST_F(Drives, PlacesBesideHomeAreTheComputersOwnWritableDisks) {
  // Of the disks not external, Archive is mounted read-only and Image is a disk image, which
  // leaves Work.
  EXPECT_EQ(beside_home(system), std::vector<fs::path>{work});
}

TEST_F(Drives, AboutTellsDisksApart) {
  // The mount's last two numbers are the device's major and minor, which lead to its entry in the
  // device tree. The first flag of the answer is set for the built-in disk and the image, the
  // second for the image alone. The last four rows must give an empty answer: a matching number is
  // not enough without a device node, nor a node's name without a known number.
  struct Case {
    sys::Mount mount;
    sys::About about;
  } cases[] = {
      {{"/m", "/dev/sdb1", true, false, false, false, 8, 17}, {"2C4E-11F0", false, false, false}},
      {{"/m", "/dev/nvme0n1p2", true, false, false, false, 259, 2},
       {"work-uuid", true, false, false}},
      {{"/m", "/dev/loop3p1", true, false, false, false, 7, 3}, {"image-uuid", true, true, false}},
      {{"/m", "/dev/mmcblk0p1", true, false, false, false, 179, 1},
       {"card-uuid", false, false, false}},
      {{"/m", "/dev/sdd1", true, false, false, false, 8, 49}, {std::nullopt, false, false, false}},
      {{"/m", "/dev/sdz9", true, false, false, false, 8, 250}, {}},  // unknown to sysfs
      {{"/m", "tmpfs", true, false, false, false, 8, 17}, {}},       // no device node
      {{"/m", "/nonexistent/dev/sdb1", true, false, false, false, 8, 17}, {}},
      {{"/m", "/dev/nonexistent", true, false, false, false, 0, 33}, {}},  // no numbers to go by
  };
  for (const Case& c : cases) EXPECT_EQ(sys::about(c.mount, system), c.about) << c.mount.from;
}

TEST(Volumes, AnUnreadableTableHasNoMounts) {
  sys::System system{"/nonexistent/mountinfo", {}, {"/media/alice"}};
  EXPECT_TRUE(sys::mounts(system).empty());
  // Even a yes to every id cannot bring up a drive when there are no mounts to ask about.
  EXPECT_TRUE(external_drives([](std::string_view) { return true; }, system).empty());
  EXPECT_TRUE(beside_home(system).empty());
}

TEST(Volumes, TheRealSystemUsesThisUsersDriveFolders) {
  sys::System system = sys::real_system();
  ASSERT_EQ(system.drive_folders.size(), 2u);
  EXPECT_EQ(system.drive_folders[0].parent_path(), "/media");
  EXPECT_EQ(system.drive_folders[1].parent_path(), "/run/media");
  // Both folders end in the same component, the one belonging to this user, so another user's
  // drives are not looked at.
  EXPECT_EQ(system.drive_folders[0].filename(), system.drive_folders[1].filename());
}

// The handler belongs to the whole process and the first one set stays, so these counts hold only
// if nothing else in this test program sets one earlier.
TEST(Volumes, TheDiskChangeHandlerIsCalledOnceSet) {
  // The handler outlives the test, so it counts into statics.
  static int calls = 0, other = 0;
  sys::disk_changed();  // no handler yet: nothing happens
  sys::set_on_change([] { ++calls; });
  sys::set_on_change([] { ++other; });  // the first handler stays
  sys::disk_changed();
  sys::disk_changed();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace ferrolune::volumes
