/*
 * One lookup turns the numbers into a real path in the device tree. The name is that path's last
 * component, the flags are read at the whole disk, and the UUID is the link leading back to the
 * name. Lookups take an error code, so a failed one gives none or false instead of throwing.
 */
#include "platform/block_device.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/folders.h"
#include "platform/sysfs.h"

namespace ferrolune::platform {
namespace {

namespace fs = std::filesystem;

// The last component of where a link points, or empty.
std::string link_target_name(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return {};
  // udev's links are relative, such as ../../sdb1, so only the last component is kept for the
  // comparison.
  return target.lexically_normal().filename().string();
}

bool on_usb_bus(const fs::path& device) {
  for (const fs::path& part : device) {
    if (part.string().starts_with("usb")) return true;
  }
  return false;
}

std::optional<std::string> uuid_of(const std::string& name, const fs::path& dev) {
  for (const std::string& uuid : names_or_none(dev / "disk" / "by-uuid")) {
    if (link_target_name(dev / "disk" / "by-uuid" / uuid) == name) return uuid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<BlockDevice> block_device(uint32_t major, uint32_t minor, const DeviceRoots& roots) {
  std::error_code ec;
  fs::path device =
      fs::canonical(roots.sys / "dev" / "block" / fmt::format("{}:{}", major, minor), ec);
  if (ec) return std::nullopt;
  BlockDevice out;
  out.name = device.filename().string();
  // A partition's folder lies inside its disk's, as in block/sdb/sdb1, and holds a "partition"
  // entry; the flags below exist at the disk only.
  fs::path disk = fs::exists(device / "partition", ec) ? device.parent_path() : device;
  out.removable = sysfs_text(disk / "removable") == "1";
  out.usb = on_usb_bus(disk);
  out.loop = fs::is_directory(disk / "loop", ec);
  out.uuid = uuid_of(out.name, roots.dev);
  return out;
}

}  // namespace ferrolune::platform
