#include "platform/snapshot_tool.h"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <string_view>

#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/deadline_run.h"
#include "platform/fd.h"
#include "platform/mountinfo.h"

namespace ferrolune::consistent {
namespace fs = std::filesystem;

namespace {

// The inode number of every btrfs subvolume's top folder.
constexpr ino_t kSubvolumeTop = 256;

bool on_btrfs(int fd) {
  struct statfs sf {};
  return ::fstatfs(fd, &sf) == 0 && static_cast<uint64_t>(sf.f_type) == BTRFS_SUPER_MAGIC;
}

// The highest folder from `folder` up to `mount_point` (both included) on
// the same device: on btrfs, where every subvolume has a device number of
// its own, the top of the subvolume that holds `folder` within that mount.
// The climb never leaves the mount, so a folder bound in from elsewhere is
// never taken for the top of what lies above it.
fs::path top_of(const fs::path& folder, dev_t device, const fs::path& mount_point) {
  fs::path top = folder;
  while (top != mount_point) {
    fs::path up = top.parent_path();
    struct stat st {};
    if (up == top || ::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
    top = up;
  }
  return top;
}

std::string complaint_of(const Bytes& err) {
  return utf8::lossy(std::string_view(reinterpret_cast<const char*>(err.data()), err.size()));
}

class Btrfs final : public SnapshotTool {
 public:
  explicit Btrfs(fs::path program) : program_(std::move(program)) {}

  std::optional<Volume> volume_of(const fs::path& state) const override {
    std::error_code ec;
    fs::path real = fs::canonical(state, ec);
    if (ec) return std::nullopt;
    platform::Fd fd(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || !on_btrfs(fd.get()) || ::fstat(fd.get(), &st) != 0) return std::nullopt;
    std::vector<platform::MountEntry> table = platform::read_mountinfo();
    const platform::MountEntry* mount = platform::mount_holding(table, real);
    if (mount == nullptr) return std::nullopt;
    fs::path top = top_of(real, st.st_dev, mount->mount_point);
    struct stat top_st {};
    if (::stat(top.c_str(), &top_st) != 0 || top_st.st_ino != kSubvolumeTop) return std::nullopt;
    // Snapshotting needs the subvolume's owner; deleting the snapshot again
    // needs privilege or a mount that lets users delete subvolumes.
    bool may = ::geteuid() == 0 || (top_st.st_uid == ::geteuid() && users_may_delete_in(table, top));
    if (!may) return std::nullopt;
    return Volume{top, st.st_dev};
  }

  Result<Made> make(const fs::path& state, const fs::path& place,
                    std::chrono::nanoseconds limit) const override {
    struct stat st {};
    if (::lstat(place.c_str(), &st) == 0) return Made{{}, fmt::format("{} is in the way", place.string())};
    std::optional<Volume> volume = volume_of(state);
    if (!volume) return Made{{}, "the state folder isn't on a btrfs subvolume this user may snapshot"};
    std::array<std::string, 5> args = {"subvolume", "snapshot", "-r", volume->top.string(), place.string()};
    platform::RunOutput run = FL_TRY_CTX("running btrfs", platform::run_with_deadline(program_, args, limit));
    if (run.status != 0) return Made{{}, complaint_of(run.err)};
    std::optional<std::string> date = date_at(place);
    if (!date) return Made{{}, fmt::format("no snapshot appeared at {}", place.string())};
    return Made{date, {}};
  }

  std::optional<std::string> date_at(const fs::path& place) const override {
    platform::Fd fd(::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || !on_btrfs(fd.get()) || ::fstat(fd.get(), &st) != 0 || st.st_ino != kSubvolumeTop) {
      return std::nullopt;
    }
    btrfs_ioctl_get_subvol_info_args info{};
    // Some kernels answer a positive number on success.
    if (::ioctl(fd.get(), BTRFS_IOC_GET_SUBVOL_INFO, &info) < 0) return std::nullopt;
    return snapshot_date(info.otime.sec);
  }

  void remove(const fs::path& place, std::chrono::nanoseconds limit) const override {
    if (::geteuid() != 0) {
      // Without privilege a read-only subvolume cannot be deleted; its owner
      // may make it writable first.
      platform::Fd fd(::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      uint64_t flags = 0;
      if (fd.ok() && ::ioctl(fd.get(), BTRFS_IOC_SUBVOL_GETFLAGS, &flags) == 0) {
        flags &= ~static_cast<uint64_t>(BTRFS_SUBVOL_RDONLY);
        (void)::ioctl(fd.get(), BTRFS_IOC_SUBVOL_SETFLAGS, &flags);
      }
    }
    std::array<std::string, 3> args = {"subvolume", "delete", place.string()};
    (void)platform::run_with_deadline(program_, args, limit);  // the caller checks what is left
  }

 private:
  fs::path program_;
};

class NoSnapshots final : public SnapshotTool {
 public:
  std::optional<Volume> volume_of(const fs::path&) const override { return std::nullopt; }
  Result<Made> make(const fs::path&, const fs::path&, std::chrono::nanoseconds) const override {
    return Made{{}, "local snapshots need btrfs and its tools"};
  }
  std::optional<std::string> date_at(const fs::path&) const override { return std::nullopt; }
  void remove(const fs::path&, std::chrono::nanoseconds) const override {}
};

}  // namespace

bool users_may_delete_in(const std::vector<platform::MountEntry>& table, const fs::path& top) {
  const platform::MountEntry* mount = platform::mount_holding(table, top);
  // The option belongs to the file system, so the table shows it among the
  // superblock's options.
  return mount != nullptr && mount->fs_type == "btrfs" &&
         platform::has_option(mount->super_options, "user_subvol_rm_allowed");
}

std::shared_ptr<const SnapshotTool> btrfs_snapshot_tool(fs::path program) {
  return std::make_shared<const Btrfs>(std::move(program));
}

std::shared_ptr<const SnapshotTool> no_snapshot_tool() { return std::make_shared<const NoSnapshots>(); }

std::shared_ptr<const SnapshotTool> system_snapshot_tool() {
  static const std::shared_ptr<const SnapshotTool> tool = [] {
    for (const char* program : {"/usr/bin/btrfs", "/usr/sbin/btrfs", "/bin/btrfs", "/sbin/btrfs"}) {
      if (::access(program, X_OK) == 0) return btrfs_snapshot_tool(program);
    }
    return no_snapshot_tool();
  }();
  return tool;
}

std::string snapshot_date(uint64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return {};
  return fmt::format("{:04}-{:02}-{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace ferrolune::consistent
