// What a pass and the commands derive from loaded settings: the folders a
// pass starts from, the exclusion rules, the store to open,
// and the answers about external drives.
//
// The mounted volumes come in as callables that list them (folders beside
// the home folder, external drives; this computer's own listings by
// default), so that a view which needs none lists none: with
// `only_sources`, or with no drive chosen, no volume is listed. The
// external drives are those the volume listing gives for these settings (a
// drive holding Time Machine backups only when drive_choice is true for
// it).
//
// Thread-safety: pure functions of their arguments; the listing callables
// are called on the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/records/settings.h"
#include "core/select/excludes.h"
#include "core/state/state_folder.h"
#include "core/store/store.h"
#include "platform/volumes.h"

namespace ferrolune::config {

// A mounted external drive: its volume id, the last name of its mount
// point, and the mount point.
using MountedDrive = volumes::Volume;

// How the views list what is mounted. `external_drives` is given the
// settings' answer for a drive id (drive_choice), which decides whether a
// drive holding Time Machine backups is offered.
struct Mounts {
  std::function<std::vector<std::filesystem::path>()> beside_home;  // backed up beside home
  std::function<std::vector<MountedDrive>(const volumes::DriveChoice&)> external_drives;

  // The listings of `system`'s mount table and devices.
  static Mounts of(volumes::sys::System system);
};
// The listings of this computer, for this user.
Mounts system_mounts();

// The `back_up` of the first entry for `id`; none without one.
std::optional<bool> drive_choice(const Config& config, std::string_view id);
// Every id with an entry whose `back_up` is false.
std::set<std::string> drives_left_out(const Config& config);

// The mounted drives chosen for backup, in listing order; never the drive
// that holds a local store's folder.
std::vector<MountedDrive> chosen_volumes(const Config& config,
                                        const Mounts& mounts = system_mounts());

// The folders a pass starts from, as the engine makes them
// (roots::with_places): the `sources`, then, unless `only_sources`,
// the folders beside the home folder (never the one holding a local store)
// and the chosen drives, then the `included` paths that are folders. One
// root per folder, links followed; a root that really lies inside another
// is dropped, and a source that cannot be examined stays.
std::vector<std::filesystem::path> roots(const Config& config,
                                         const Mounts& mounts = system_mounts());

// The exclusion rules the settings give: the excluded and included paths
// as spelled on disk, the program's own places (the state folder, and a
// local store's folder exactly as the settings hold it), and each
// `rules_off` name turned off in order (names of no rule, and of rules that
// protect the backup, change nothing). Fails without a home folder.
Result<excludes::Excludes> excludes(const Config& config, const Home& home = real_home());
// Whether the two settings' rules differ, as the agent tells a change of
// what's left out (by their fingerprints), which it answers with a prune
// right after its next pass. Rules that can't be made count as no change.
bool leaves_out_differently(const Config& a, const Config& b, const Home& home = real_home());

// The store that `store` names. Local and S3 stores are made without a
// request; the hosted storage asks the account service for this device's
// key prefix first, and while a move waits (`moving_in`) a refusal with
// status 401 says that the move didn't finish.
Result<std::shared_ptr<store::Store>> open_store(const Config& config);

}  // namespace ferrolune::config
