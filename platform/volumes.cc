/*
 * Turns the mount table, read afresh for each listing, into the external drives and the computer's
 * own disks, and answers questions about single paths. A table entry becomes a Mount in
 * `mount_of`, is tested on its own fields, and then gets an About from the block device behind it;
 * the two listings choose by both. The one shared state is the disk-change handler, an atomic
 * pointer that is set at most once.
 */
#include "platform/volumes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "base/utf8.h"
#include "platform/user.h"

namespace ferrolune::volumes {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTimeMachineFolder = "Backups.backupdb";

// File systems whose data lives on another computer.
constexpr auto kNetworkTypes = std::to_array<std::string_view>({
    "nfs",
    "nfs4",
    "cifs",
    "smb3",
    "smbfs",
    "ncpfs",
    "afs",
    "ceph",
    "glusterfs",
    "fuse.glusterfs",
    "9p",
    "davfs",
    "fuse.sshfs",
    "fuse.rclone",
    "fuse.s3fs",
    "lustre",
});

// The parts of a path, so that "/a/b/", "/a/./b" and "/a/b" agree.
std::vector<std::string> parts(const fs::path& p) {
  std::vector<std::string> out;
  for (const fs::path& part : p) {
    // A trailing slash gives an empty last component, dropped here. A leading "." stays, so that
    // "." alone doesn't become an empty list, which `leads` would find above every path.
    if (part.empty() || (part == "." && !out.empty())) continue;
    out.push_back(part.native());
  }
  return out;
}

// Whether a mount point sits directly in one of the drive folders.
bool in_drive_folder(const fs::path& on, const sys::System& system) {
  std::vector<std::string> p = parts(on);
  if (p.size() < 2) return false;  // "/" has no last component
  // A mount point ending in a slash has no filename: "/media/u/X/" first becomes "/media/u/X", so
  // that the next step gives "/media/u" and not the drive itself.
  fs::path above = on.lexically_normal();
  if (!above.has_filename()) above = above.parent_path();
  above = above.parent_path();
  for (const fs::path& folder : system.drive_folders) {
    if (same(above, folder)) return true;
  }
  return false;
}

std::string name_of(const fs::path& on) {
  std::vector<std::string> p = parts(on);
  if (p.size() < 2 || p.back() == "..") return {};
  return utf8::lossy(p.back());
}

// The external drives, with `keep_backup_disk` deciding on a disk that
// holds backups of another program.
std::vector<Volume> drives(const sys::System& system,
                           const std::function<bool(const std::string&)>& keep_backup_disk) {
  std::vector<Volume> out;
  for (const sys::Mount& m : sys::mounts(system)) {
    if (!in_drive_folder(m.on, system) || !m.local || m.dont_browse || m.snapshot) continue;
    sys::About about = sys::about(m, system);
    if (!about.id || about.internal || about.disk_image) continue;
    // This test looks on the drive itself, so it follows those on mount and device. The choice is
    // asked about backup disks alone; other drives are listed whatever it would answer.
    bool backup_disk = about.backup_role || holds_time_machine(m.on);
    if (backup_disk && !keep_backup_disk(*about.id)) continue;
    out.push_back({*about.id, name_of(m.on), fs::path(m.on)});
  }
  return out;
}

}  // namespace

// The lengths are compared first because `std::equal` reads as many components of `path` as `lead`
// has. "/a/b" leads "/a/b/c" but not "/a/bc"; ".." is compared as it stands, not resolved.
bool leads(const fs::path& lead, const fs::path& path) {
  std::vector<std::string> l = parts(lead), p = parts(path);
  return l.size() <= p.size() && std::equal(l.begin(), l.end(), p.begin());
}

bool same(const fs::path& a, const fs::path& b) { return a == b || parts(a) == parts(b); }

namespace sys {

System real_system() {
  System system;
  if (auto user = platform::user_name()) {
    system.drive_folders = {fs::path("/media") / *user, fs::path("/run/media") / *user};
  }
  return system;
}

Mount mount_of(const platform::MountEntry& e) {
  Mount m;
  m.on = e.mount_point;
  m.from = e.source;
  m.local = std::find(kNetworkTypes.begin(), kNetworkTypes.end(), e.fs_type) == kNetworkTypes.end();
  m.read_only = platform::has_option(e.options, "ro");
  m.dont_browse = e.root != "/";
  m.major = e.major;
  m.minor = e.minor;
  return m;
}

std::vector<Mount> mounts(const System& system) {
  std::vector<Mount> out;
  for (const platform::MountEntry& e : platform::read_mountinfo(system.mount_table)) {
    out.push_back(mount_of(e));
  }
  return out;
}

// A source that is no device path, such as "tmpfs", gives an empty About: without an id it is no
// external drive, and not being internal it is no place beside home.
About about(const Mount& mount, const System& system) {
  if (mount.from.size() <= 4 || !mount.from.starts_with("/dev/")) return {};
  uint32_t device_major = mount.major, device_minor = mount.minor;
  if (device_major == 0) {
    // File systems such as btrfs show a number of their own; the device
    // node names the disk.
    struct stat st {};
    if (::stat(mount.from.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    device_major = major(st.st_rdev);
    device_minor = minor(st.st_rdev);
  }
  std::optional<platform::BlockDevice> device =
      platform::block_device(device_major, device_minor, system.devices);
  if (!device) return {};
  About a;
  a.id = device->uuid;
  // A loop device that is neither removable nor USB comes out internal as well, which is why
  // `beside_home` also tests `disk_image`.
  a.internal = !device->removable && !device->usb;
  a.disk_image = device->loop;
  return a;
}

namespace {
std::atomic<const std::function<void()>*> on_change{nullptr};
}  // namespace

// The exchange succeeds only while the pointer is null, so of two racing callers one wins; the
// loser's copy was never visible to readers and can be deleted. Its release half pairs with the
// acquire load in `disk_changed`.
bool set_on_change(std::function<void()> handler) {
  auto* held = new std::function<void()>(std::move(handler));
  const std::function<void()>* none = nullptr;
  // Kept for the life of the process: callbacks may read it at any time.
  if (on_change.compare_exchange_strong(none, held, std::memory_order_acq_rel)) return true;
  delete held;
  return false;
}

void disk_changed() {
  if (const auto* handler = on_change.load(std::memory_order_acquire)) (*handler)();
}

Result<std::unique_ptr<platform::MountChanges>> watch_disks(const System& system) {
  return platform::MountChanges::start(disk_changed, system.mount_table);
}

}  // namespace sys

// The link itself is looked at, so a dangling link of that name counts too. A lookup that fails
// gives false.
bool holds_time_machine(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / kTimeMachineFolder, ec));
}

// None is not equal to true, so a backup disk the settings don't name is left out just like a
// refused one.
std::vector<Volume> external_drives(const DriveChoice& choice, const sys::System& system) {
  return drives(system, [&](const std::string& id) { return choice(id) == true; });
}

// `ids` settles backup disks only: a drive without such backups is listed even when its id is not
// among them.
std::vector<Volume> external_drives_among(const std::vector<std::string>& ids,
                                          const sys::System& system) {
  return drives(system, [&](const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  });
}

std::vector<fs::path> beside_home(const sys::System& system) {
  std::vector<fs::path> out;
  for (const sys::Mount& m : sys::mounts(system)) {
    if (!in_drive_folder(m.on, system) || !m.local || m.read_only || m.dont_browse) continue;
    if (holds_time_machine(m.on)) continue;
    sys::About about = sys::about(m, system);
    if (about.internal && !about.disk_image) out.emplace_back(m.on);
  }
  return out;
}

bool on_a_drive(std::string_view path) {
  // The folders that hold drives, with how many names below each lead to a
  // drive: the drive itself, or a user's folder and then the drive.
  constexpr std::pair<std::string_view, size_t> kDriveFolders[] = {
      {"/Volumes/", 1}, {"/media/", 2}, {"/run/media/", 2}};
  for (const auto& [folder, depth] : kDriveFolders) {
    if (!path.starts_with(folder)) continue;
    std::string_view rest = path.substr(folder.size());
    // Each round takes one name off the front. "/media/u/X" ends at its second name, where i + 1
    // equals the depth 2: true. "/media/u" ends at the first, and "/media/u/" has an empty second
    // name: both false. "/media/u/X/f" passes both rounds: true.
    for (size_t i = 0; i < depth; ++i) {
      const size_t slash = rest.find('/');
      if (rest.substr(0, slash).empty()) return false;
      if (slash == std::string_view::npos) return i + 1 == depth;
      rest.remove_prefix(slash + 1);
    }
    return true;
  }
  return false;
}

std::optional<dev_t> device_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

std::optional<Space> free_space(const std::filesystem::path& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  Space space{0, uint64_t{vfs.f_frsize}};
  // The free blocks are counted in units of `f_frsize`: 1000 of them at 4096 bytes make 4,096,000
  // bytes.
  if (__builtin_mul_overflow(uint64_t{vfs.f_bavail}, uint64_t{vfs.f_frsize}, &space.free)) {
    space.free = UINT64_MAX;
  }
  return space;
}

std::optional<uint64_t> free_bytes(const std::filesystem::path& path) {
  std::optional<Space> got = free_space(path);
  if (!got) return std::nullopt;
  return got->free;
}

}  // namespace ferrolune::volumes
