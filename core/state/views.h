// What a pass and the commands derive from loaded settings: the folders a
// pass starts from, the fields of the exclusion rules, the store to open,
// and the answers about external drives.
//
// The mounted volumes come in as callables that list them (folders beside
// the home folder, external drives), so that a view which needs none lists
// none: with `only_sources`, or with no drive chosen, no volume is listed.
// The external drives are those the volume listing gives for these
// settings (a drive holding Time Machine backups only when drive_choice is
// true for it).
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
#include "core/state/state_folder.h"
#include "core/store/store.h"

namespace ferrolune::config {

// A mounted external drive: its volume id, the last name of its mount
// point, and the mount point.
struct MountedDrive {
  std::string id;
  std::string name;
  std::filesystem::path path;
  bool operator==(const MountedDrive&) const = default;
};

// How the views list what is mounted.
struct Mounts {
  std::function<std::vector<std::filesystem::path>()> beside_home;  // backed up beside home
  std::function<std::vector<MountedDrive>()> external_drives;
};

// The `back_up` of the first entry for `id`; none without one.
std::optional<bool> drive_choice(const Config& config, std::string_view id);
// Every id with an entry whose `back_up` is false.
std::set<std::string> drives_left_out(const Config& config);

// The mounted drives chosen for backup, in listing order; never the drive
// that holds a local store's folder.
std::vector<MountedDrive> chosen_volumes(const Config& config, const Mounts& mounts);

// The folders a pass starts from: with `only_sources` the `sources` and
// `included` paths alone, otherwise also the folders beside the home folder
// and the chosen drives. One root per folder; a root that lies inside
// another is dropped.
std::vector<std::filesystem::path> roots(const Config& config, const Mounts& mounts);

// The values the settings give the exclusion rules, field by field. The
// rules themselves (excludes::Excludes) are not built yet; when they are,
// `excludes` of a Config is these fields put into them, each `rules_off`
// name through Excludes::turn_off in order.
struct ExcludesFields {
  std::filesystem::path home;
  std::vector<std::filesystem::path> excluded;  // as spelled on disk
  std::vector<std::filesystem::path> own;       // the program's own places
  std::vector<std::filesystem::path> included;  // as spelled on disk
  std::vector<std::string> rules_off;
  uint64_t size_limit = 0;  // a file above it is left out
};
inline constexpr uint64_t kSizeLimit = 100'000'000'000;
// Fails without a home folder.
Result<ExcludesFields> excludes_fields(const Config& config, const Home& home = real_home());

// The store that `store` names. Local and S3 stores are made without a
// request; the hosted storage is not built yet (hosted.h).
Result<std::shared_ptr<store::Store>> open_store(const Config& config);

}  // namespace ferrolune::config
