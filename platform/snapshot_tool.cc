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

#include "base/lines.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "platform/deadline_run.h"
#include "platform/fd.h"
#include "platform/read_file.h"

namespace ferrolune::consistent {
namespace fs = std::filesystem;

namespace {

// The inode number of every btrfs subvolume's top folder.
constexpr ino_t kSubvolumeTop = 256;

bool on_btrfs(int fd) {
  struct statfs sf {};
  return ::fstatfs(fd, &sf) == 0 && static_cast<uint64_t>(sf.f_type) == BTRFS_SUPER_MAGIC;
}

// The highest folder above `folder` (itself included) on the same device: on
// btrfs, where every subvolume has a device number of its own, the top of the
// subvolume that holds `folder`.
std::optional<fs::path> top_of(const fs::path& folder, dev_t device) {
  fs::path top = folder;
  for (;;) {
    fs::path up = top.parent_path();
    struct stat st {};
    if (up == top || ::stat(up.c_str(), &st) != 0 || st.st_dev != device) return top;
    top = up;
  }
}

// A mount point as /proc/self/mounts writes it: space, tab, newline and
// backslash as three octal digits after a backslash.
std::string unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool is_within(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

bool users_may_delete(const fs::path& top) {
  auto mounts = platform::read_file("/proc/self/mounts", 1 << 22);
  return mounts && users_may_delete_in(as_text(*mounts), top);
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
    std::optional<fs::path> top = top_of(real, st.st_dev);
    struct stat top_st {};
    if (!top || ::stat(top->c_str(), &top_st) != 0 || top_st.st_ino != kSubvolumeTop) return std::nullopt;
    // Snapshotting needs the subvolume's owner; deleting the snapshot again
    // needs privilege or a mount that lets users delete subvolumes.
    bool may = ::geteuid() == 0 || (top_st.st_uid == ::geteuid() && users_may_delete(*top));
    if (!may) return std::nullopt;
    return Volume{*top, st.st_dev};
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

bool users_may_delete_in(std::string_view mounts, const fs::path& top) {
  size_t best = 0;
  bool allowed = false;
  for (std::string_view line : lines::split(mounts)) {
    std::vector<std::string_view> fields = unicode::split_white_space(line);
    if (fields.size() < 4) continue;
    fs::path point = unescape(fields[1]);
    size_t depth = static_cast<size_t>(std::distance(point.begin(), point.end()));
    if (!is_within(top, point) || depth < best) continue;
    // The last mount on the deepest point is the one that holds `top`.
    best = depth;
    std::string options = "," + std::string(fields[3]) + ",";
    allowed = fields[2] == "btrfs" && options.find(",user_subvol_rm_allowed,") != std::string::npos;
  }
  return allowed;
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
