// The mount table of this process's mount namespace, from
// /proc/self/mountinfo, and the answer to "which mount holds this path".
//
// `parse_mountinfo` turns the table's text into entries in table order; a
// line that does not have the table's shape is skipped, so a reader never
// fails on a kernel that adds fields. The kernel escapes space, tab, newline
// and backslash in paths as \ooo; they are unescaped here, so paths are the
// bytes the file system holds.
// `read_mountinfo` reads and parses a table file (the real one by default;
// tests pass fixtures); a table that cannot be read is empty.
// `mount_holding` follows the visible mount tree (stacked mounts and mounts
// hidden under a later one included) to the mount that holds an absolute,
// resolved path; none when the table has no root mount.
// `MountChanges` calls a handler on a thread of its own whenever the table
// changes (the kernel flags the open table file with POLLPRI), until it goes.
//
// Thread-safety: the functions keep no state. A MountChanges handler runs on
// the watcher's thread; the destructor waits for a running call to end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ferrolune::platform {

inline constexpr std::string_view kMountTable = "/proc/self/mountinfo";

struct MountEntry {
  uint32_t id = 0;
  uint32_t parent = 0;
  uint32_t major = 0;  // the file system's device, as stat's st_dev gives it
  uint32_t minor = 0;
  std::string root;         // the folder of the file system shown here ("/" for all of it)
  std::string mount_point;  // as seen from this process's root
  std::string options;      // this mount's own options ("rw,nosuid,...")
  std::string fs_type;      // "ext4", "fuse.sshfs", ...
  std::string source;       // "/dev/sdb1", "server:/export", "tmpfs", ...
  std::string super_options;
  bool operator==(const MountEntry&) const = default;
};

// True when the comma-separated `options` hold `option` as a whole item.
bool has_option(std::string_view options, std::string_view option);

std::vector<MountEntry> parse_mountinfo(std::string_view text);
std::vector<MountEntry> read_mountinfo(const std::filesystem::path& table = kMountTable);

// The entry that holds `path` (absolute, lexically normal, links resolved),
// or null.
const MountEntry* mount_holding(const std::vector<MountEntry>& table,
                                const std::filesystem::path& path);

class MountChanges {
 public:
  // Fails when the table cannot be opened or no thread can be started.
  static Result<std::unique_ptr<MountChanges>> start(
      std::function<void()> on_change, const std::filesystem::path& table = kMountTable);
  ~MountChanges();
  MountChanges(const MountChanges&) = delete;
  MountChanges& operator=(const MountChanges&) = delete;

  struct State;

 private:
  explicit MountChanges(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ferrolune::platform
