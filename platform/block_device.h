// What sysfs and /dev/disk say about the block device behind a mounted file
// system: its file-system UUID, whether it can be unplugged (a removable
// medium, or a disk on the USB bus), and whether it is a loop device (a
// disk image).
//
// The device is found by its numbers (major:minor) through
// {sys}/dev/block/MAJ:MIN, a link into the device tree; a partition's
// removable flag and bus are those of the disk it belongs to. The UUID is
// the name of the {dev}/disk/by-uuid link that points at the device. Both
// roots are parameters so that tests can build a small tree of their own.
// Never fails: a device sysfs does not know gives none, and what cannot be
// read counts as absent or false.
//
// Thread-safety: no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ferrolune::platform {

struct DeviceRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path dev = "/dev";
};

struct BlockDevice {
  std::string name;                 // "sdb1", "nvme0n1p2", "loop3"
  std::optional<std::string> uuid;  // the file system's UUID as udev names it
  bool removable = false;           // the medium can be taken out
  bool usb = false;                 // the disk hangs on the USB bus
  bool loop = false;                // a loop device: a disk image
};

std::optional<BlockDevice> block_device(uint32_t major, uint32_t minor,
                                        const DeviceRoots& roots = {});

}  // namespace ferrolune::platform
