// The mounted volumes: which external drives are mounted, which places
// beside the home folder are backed up without being asked, and whether a
// path lies on a drive.
//
// External drives are the file systems of removable or USB disks mounted in
// the user's drive folders (/media/<user>, /run/media/<user>) with a UUID;
// disk images (loop devices) never count, and a disk holding
// "Backups.backupdb" at its top is left alone unless the settings choose it.
// The places beside home are the computer's own disks mounted there.
//
// Nothing here fails: a mount table that cannot be read is empty, a device
// sysfs does not know has no id and is neither internal nor external.
//
// Thread-safety: the functions keep no state, apart from the disk-change
// handler, which is set once before changes are watched and read after;
// `watch_disks` calls it on a thread of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/block_device.h"
#include "platform/mountinfo.h"

namespace ferrolune::volumes {

// One external drive found mounted.
struct Volume {
  std::string id;              // the file system's UUID
  std::string name;            // the mount point's last component, invalid UTF-8 replaced
  std::filesystem::path path;  // the mount point
  bool operator==(const Volume&) const = default;
};

namespace sys {

// One entry of the mount table.
struct Mount {
  std::string on;      // the mount point, as the file system holds its bytes
  std::string from;    // what is mounted ("/dev/sdb1")
  bool local = false;  // not a network file system
  bool read_only = false;
  bool dont_browse = false;  // only part of a file system shown here (a bind mount)
  bool snapshot = false;     // never on Linux: snapshots are folders, not mounts
  uint32_t major = 0;        // the file system's device numbers
  uint32_t minor = 0;
  bool operator==(const Mount&) const = default;
};

// What the block device behind a mount says of itself.
struct About {
  std::optional<std::string> id;
  bool internal = false;
  bool disk_image = false;
  bool backup_role = false;  // no volume roles on Linux: always false
  bool operator==(const About&) const = default;
};

// Where this module looks; the real system by default, trees of files in
// tests.
struct System {
  std::filesystem::path mount_table = std::string(platform::kMountTable);
  platform::DeviceRoots devices;
  std::vector<std::filesystem::path> drive_folders;  // where drives are mounted
};
// The real one, with this user's /media/<user> and /run/media/<user>.
System real_system();

std::vector<Mount> mounts(const System& system);
Mount mount_of(const platform::MountEntry& entry);
About about(const Mount& mount, const System& system);

// The agent's handler for disk changes; the first one set stays. True when
// this one was taken.
bool set_on_change(std::function<void()> handler);
// Calls the handler when one is set.
void disk_changed();
// Watches the mount table: every mount or unmount calls `disk_changed`, on
// the watch's own thread, until the watch goes.
Result<std::unique_ptr<platform::MountChanges>> watch_disks(const System& system);

}  // namespace sys

bool holds_time_machine(const std::filesystem::path& folder);

// The settings' answer for a drive id: yes, no, or none when not named.
using DriveChoice = std::function<std::optional<bool>(std::string_view id)>;

std::vector<Volume> external_drives(const DriveChoice& choice, const sys::System& system);
std::vector<Volume> external_drives_among(const std::vector<std::string>& ids,
                                          const sys::System& system);
std::vector<std::filesystem::path> beside_home(const sys::System& system);

// Whether `path` is a drive's folder or lies on one: below /Volumes/<drive>,
// /media/<user>/<drive> or /run/media/<user>/<drive>, by its text alone.
bool on_a_drive(std::string_view path);

// The bytes an unprivileged writer may still put on the file system that
// holds `path` (UINT64_MAX when the product overflows); none when it can't
// be told.
std::optional<uint64_t> free_bytes(const std::filesystem::path& path);
// The same, with the unit in which that file system hands out its space
// (every file takes a whole number of them).
struct Space {
  uint64_t free = 0;
  uint64_t unit = 0;
};
std::optional<Space> free_space(const std::filesystem::path& path);
// The device of the file system that holds `path`; none when it can't be
// told. Two paths on one device share their free space.
std::optional<dev_t> device_of(const std::filesystem::path& path);

// Whether two paths name the same place by their components, so that
// "/a/b/", "/a/./b" and "/a/b" agree.
bool same(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `lead` is `path` or a folder above it, by components.
bool leads(const std::filesystem::path& lead, const std::filesystem::path& path);

}  // namespace ferrolune::volumes
