#include "core/state/views.h"

#include <algorithm>

#include "core/state/path_compare.h"
#include "core/store/cloud_store.h"
#include "core/store/local.h"
#include "core/store/s3_store.h"

namespace ferrolune::config {
namespace fs = std::filesystem;

namespace {

// An unset listing lists nothing.
std::vector<fs::path> beside_home(const Mounts& mounts) {
  return mounts.beside_home ? mounts.beside_home() : std::vector<fs::path>{};
}
std::vector<MountedDrive> external_drives(const Mounts& mounts, const volumes::DriveChoice& choice) {
  return mounts.external_drives ? mounts.external_drives(choice) : std::vector<MountedDrive>{};
}

// One per folder, in order, leaving out any that lies inside another.
std::vector<fs::path> outermost(const std::vector<fs::path>& folders) {
  std::vector<fs::path> out;
  for (size_t i = 0; i < folders.size(); ++i) {
    bool inside = false;
    for (size_t j = 0; j < folders.size() && !inside; ++j) {
      if (i == j || !path_starts_with(folders[i], folders[j])) continue;
      // Of two spellings of one folder the first stays.
      inside = !same_path(folders[i], folders[j]) || j < i;
    }
    if (!inside) out.push_back(folders[i]);
  }
  return out;
}

}  // namespace

Mounts Mounts::of(volumes::sys::System system) {
  return {[system] { return volumes::beside_home(system); },
          [system](const volumes::DriveChoice& choice) {
            return volumes::external_drives(choice, system);
          }};
}

Mounts system_mounts() { return Mounts::of(volumes::sys::real_system()); }

std::optional<bool> drive_choice(const Config& config, std::string_view id) {
  for (const DriveChoice& d : config.drives) {
    if (d.id == id) return d.back_up;
  }
  return std::nullopt;
}

std::set<std::string> drives_left_out(const Config& config) {
  std::set<std::string> ids;
  for (const DriveChoice& d : config.drives) {
    if (!d.back_up) ids.insert(d.id);
  }
  return ids;
}

std::vector<MountedDrive> chosen_volumes(const Config& config, const Mounts& mounts) {
  bool any = std::any_of(config.drives.begin(), config.drives.end(),
                         [](const DriveChoice& d) { return d.back_up; });
  if (!any || config.only_sources) return {};
  const auto* local = std::get_if<LocalStore>(&config.store);
  std::vector<MountedDrive> chosen;
  volumes::DriveChoice choice = [&config](std::string_view id) { return drive_choice(config, id); };
  for (MountedDrive& drive : external_drives(mounts, choice)) {
    // The drive that holds the backup is never backed up.
    if (local && path_starts_with(local->path, drive.path)) continue;
    if (drive_choice(config, drive.id) == true) chosen.push_back(std::move(drive));
  }
  return chosen;
}

std::vector<fs::path> roots(const Config& config, const Mounts& mounts) {
  std::vector<fs::path> folders;
  if (!config.only_sources) {
    folders = beside_home(mounts);
    for (const MountedDrive& drive : chosen_volumes(config, mounts)) folders.push_back(drive.path);
  }
  folders.insert(folders.end(), config.sources.begin(), config.sources.end());
  folders.insert(folders.end(), config.included.begin(), config.included.end());
  return outermost(folders);
}

Result<excludes::Excludes> excludes(const Config& config, const Home& home) {
  fs::path folder = FL_TRY(home_dir(home));
  std::optional<fs::path> local;
  if (const auto* store = std::get_if<LocalStore>(&config.store)) local = store->path;
  return excludes::Excludes::from_settings(folder, config.excluded, config.included, local,
                                           config.rules_off);
}

Result<std::shared_ptr<store::Store>> open_store(const Config& config) {
  if (const auto* local = std::get_if<LocalStore>(&config.store)) {
    return store::local::open(local->path, local->discard_data);
  }
  if (const auto* s3 = std::get_if<S3Store>(&config.store)) {
    std::optional<S3Config> cold;
    if (s3->cold) cold = trim_endpoint(*s3->cold);
    return store::http::open_s3(trim_endpoint(s3->hot), cold);
  }
  const CloudStore& cloud = std::get<CloudStore>(config.store);
  return store::cloud::open_cloud(cloud.api, cloud.device_token, config.moving_in);
}

}  // namespace ferrolune::config
