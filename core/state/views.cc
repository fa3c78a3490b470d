/*
 * Derives from a Config what a backup works with: the chosen drives and root folders, the
 * exclusion rules and the opened store. The drives come from the listings in a Mounts, which tests
 * can fill themselves; `chosen_volumes` narrows them by the person's choices through
 * `drive_choice`, and `roots` passes the result on with the sources and places. No result is kept
 * here, so a later call sees drives mounted or removed since.
 */
#include "core/state/views.h"

#include <algorithm>

#include "core/select/roots.h"
#include "core/select/spelling.h"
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

}  // namespace

// Both lambdas copy `system`, so the Mounts may outlive the argument.
Mounts Mounts::of(volumes::sys::System system) {
  return {[system] { return volumes::beside_home(system); },
          [system](const volumes::DriveChoice& choice) {
            return volumes::external_drives(choice, system);
          }};
}

Mounts system_mounts() { return Mounts::of(volumes::sys::real_system()); }

// An empty result means that the settings say nothing of this drive, which is not the same as
// false. The first entry wins when an id occurs twice.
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
  // Returns before the mounts are asked, as no listing could add a drive in these cases.
  if (!any || config.only_sources) return {};
  const auto* local = std::get_if<LocalStore>(&config.store);
  std::vector<MountedDrive> chosen;
  volumes::DriveChoice choice = [&config](std::string_view id) { return drive_choice(config, id); };
  // The store's path is tested against the drive's, in that order: a store in /Volumes/D/backup
  // drops the drive at /Volumes/D.
  for (MountedDrive& drive : external_drives(mounts, choice)) {
    // The drive that holds the backup is never backed up.
    if (local && path_starts_with(local->path, drive.path)) continue;
    // Compared with true because the optional by itself would also pass for a drive set to false.
    if (drive_choice(config, drive.id) == true) chosen.push_back(std::move(drive));
  }
  return chosen;
}

std::vector<fs::path> roots(const Config& config, const Mounts& mounts) {
  roots::Candidates candidates;
  candidates.sources = config.sources;
  candidates.included = config.included;
  candidates.on_disk = excludes::on_disk;
  // Leaves before the places, the local store and the drives are filled in, so chosen drives add
  // no roots in this mode.
  if (config.only_sources) return roots::from_sources(std::move(candidates));
  candidates.places = beside_home(mounts);
  if (const auto* local = std::get_if<LocalStore>(&config.store)) candidates.local_store = local->path;
  for (const MountedDrive& drive : chosen_volumes(config, mounts)) {
    candidates.chosen_drives.push_back(drive.path);
  }
  return roots::with_places(candidates);
}

Result<excludes::Excludes> excludes(const Config& config, const Home& home) {
  fs::path folder = FL_TRY(home_dir(home));
  std::optional<fs::path> local;
  if (const auto* store = std::get_if<LocalStore>(&config.store)) local = store->path;
  return excludes::Excludes::from_settings(folder, config.excluded, config.included, local,
                                           config.rules_off);
}

// False also when either side's rules can't be built, for example without a home folder, so false
// doesn't prove that the two agree.
bool leaves_out_differently(const Config& a, const Config& b, const Home& home) {
  Result<excludes::Excludes> x = excludes(a, home);
  Result<excludes::Excludes> y = excludes(b, home);
  return x && y && x->fingerprint() != y->fingerprint();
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
  // The one kind left after the two branches above; std::get throws on another, so a new kind of
  // store needs its branch before this.
  const CloudStore& cloud = std::get<CloudStore>(config.store);
  return store::cloud::open_cloud(cloud.api, cloud.device_token, config.moving_in);
}

}  // namespace ferrolune::config
