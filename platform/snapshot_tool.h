// The snapshot tool behind consistent views: it makes, dates and deletes the
// one read-only snapshot that this program keeps in its state folder, of the
// volume that holds the state folder (and with it the home folder).
//
// Two implementations: btrfs, where the state folder lies on a btrfs
// subvolume that this user may snapshot and whose snapshots this user may
// delete (the `btrfs` program makes and deletes them, under the caller's time
// limit; the snapshot's date is its creation time); and none elsewhere, which
// offers no volume, so passes read live files with the clone and re-read
// fallbacks. `system_snapshot_tool` picks btrfs when the `btrfs` program is
// installed.
//
// A snapshot's date is its creation time written as a snapshot date in local
// time, "2026-12-10-190501": it names the snapshot in the marker that carries
// the view's state across restarts. `date_at` answers only for a btrfs
// subvolume sitting at the place, so nothing else found there is ever taken
// for a snapshot of ours.
//
// Thread-safe: the implementations keep no state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/mountinfo.h"

namespace ferrolune::consistent {

// The volume a view is taken of: the folder that is the snapshot's top, and
// the device number its files show.
struct Volume {
  std::filesystem::path top;
  dev_t device = 0;
};

// What a request for a snapshot gave: its date when one was made, else what
// the tool said (trimmed) instead.
struct Made {
  std::optional<std::string> date;
  std::string complaint;
};

class SnapshotTool {
 public:
  virtual ~SnapshotTool() = default;
  // The volume that holds `state`, or none when no view can be taken of it.
  virtual std::optional<Volume> volume_of(const std::filesystem::path& state) const = 0;
  // Makes a read-only snapshot of the volume that holds `state` at `place`,
  // which must not exist yet. Errors: the tool could not be run or waited for,
  // or ran past `limit`.
  virtual Result<Made> make(const std::filesystem::path& state, const std::filesystem::path& place,
                            std::chrono::nanoseconds limit) const = 0;
  // The date of the snapshot at `place`, or none when no snapshot is there.
  virtual std::optional<std::string> date_at(const std::filesystem::path& place) const = 0;
  // Deletes the snapshot at `place`; failures are not reported.
  virtual void remove(const std::filesystem::path& place, std::chrono::nanoseconds limit) const = 0;
};

std::shared_ptr<const SnapshotTool> btrfs_snapshot_tool(std::filesystem::path program);
std::shared_ptr<const SnapshotTool> no_snapshot_tool();
// btrfs when its program is installed, else none.
std::shared_ptr<const SnapshotTool> system_snapshot_tool();

// Whether, by the mount table, the mount that holds `top` (absolute and
// resolved) is btrfs mounted with user_subvol_rm_allowed: users may then
// delete the subvolumes they own.
bool users_may_delete_in(const std::vector<platform::MountEntry>& table,
                         const std::filesystem::path& top);

// `unix_seconds` in local time as a snapshot date: the year in four digits,
// month, day, hour, minute and second in two, "-" after year, month and day.
std::string snapshot_date(uint64_t unix_seconds);

}  // namespace ferrolune::consistent
