// A small computer in a folder for the tests of mounted volumes: the sysfs
// links of its block devices, the udev links by UUID, the mount points under
// the user's drive folders (alice's) and a mount table naming them.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/volumes.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::testing {

class Computer {
 public:
  struct Disk {
    std::string numbers;  // "8:17"
    std::string device;   // path under sys/devices, ending in the partition
    std::optional<std::string> uuid;
    bool removable = false;
    bool loop = false;
  };
  struct MountAt {
    std::string at;  // under the root; "media/alice/Photos"
    std::string numbers;
    std::string from;
    std::string type = "ext4";
    std::string options = "rw,nosuid";
    std::string root = "/";
  };

  void add(const Disk& d) {
    std::filesystem::path partition = dir_ / "sys/devices" / d.device;
    std::filesystem::create_directories(partition);
    std::filesystem::path disk = partition.parent_path();
    write(partition / "partition", "1\n");
    write(disk / "removable", d.removable ? "1\n" : "0\n");
    if (d.loop) std::filesystem::create_directories(disk / "loop");
    std::filesystem::create_directories(dir_ / "sys/dev/block");
    std::filesystem::create_symlink(std::filesystem::path("../../devices") / d.device,
                                    dir_ / "sys/dev/block" / d.numbers);
    if (d.uuid) {
      std::filesystem::create_directories(dir_ / "dev/disk/by-uuid");
      std::filesystem::create_symlink(std::filesystem::path("../..") / partition.filename(),
                                      dir_ / "dev/disk/by-uuid" / *d.uuid);
    }
  }
  std::filesystem::path mount(const MountAt& m) {
    std::filesystem::path on = dir_ / m.at;
    std::filesystem::create_directories(on);
    table_ += std::to_string(++id_) + " 1 " + m.numbers + " " + m.root + " " + escaped(on) + " " +
              m.options + " shared:9 - " + m.type + " " + m.from + " rw\n";
    return on;
  }
  // Takes a mount out of the table again, as unplugging the drive does;
  // system() writes the table anew.
  void unmount(const std::filesystem::path& on) {
    std::string kept;
    size_t start = 0;
    while (start < table_.size()) {
      size_t end = table_.find('\n', start) + 1;
      std::string line = table_.substr(start, end - start);
      if (line.find(" " + escaped(on) + " ") == std::string::npos) kept += line;
      start = end;
    }
    table_ = kept;
  }
  volumes::sys::System system() {
    write(dir_ / "mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n" + table_);
    return {dir_ / "mountinfo",
            {dir_ / "sys", dir_ / "dev"},
            {dir_ / "media/alice", dir_ / "run/media/alice"}};
  }

 private:
  // The table escapes a space in a path, as the kernel does.
  static std::string escaped(const std::filesystem::path& p) {
    std::string out;
    for (char c : p.native()) out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
  }
  static void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file) << text;
  }
  TempDir dir_;
  std::string table_;
  int id_ = 1;
};

inline constexpr const char* kUsbDisk = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/";
inline constexpr const char* kNvme = "pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1/";

}  // namespace ferrolune::testing
