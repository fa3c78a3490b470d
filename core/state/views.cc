#include "core/state/views.h"

#include <algorithm>

#include "core/select/spelling.h"
#include "core/state/hosted.h"
#include "core/state/path_compare.h"
#include "core/store/local.h"
#include "core/store/s3_store.h"

namespace ferrolune::config {
namespace fs = std::filesystem;

namespace {

template <class T>
std::vector<T> listed(const std::function<std::vector<T>()>& list) {
  return list ? list() : std::vector<T>{};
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
  for (MountedDrive& drive : listed(mounts.external_drives)) {
    // The drive that holds the backup is never backed up.
    if (local && path_starts_with(local->path, drive.path)) continue;
    if (drive_choice(config, drive.id) == true) chosen.push_back(std::move(drive));
  }
  return chosen;
}

std::vector<fs::path> roots(const Config& config, const Mounts& mounts) {
  std::vector<fs::path> folders;
  if (!config.only_sources) {
    folders = listed(mounts.beside_home);
    for (const MountedDrive& drive : chosen_volumes(config, mounts)) folders.push_back(drive.path);
  }
  folders.insert(folders.end(), config.sources.begin(), config.sources.end());
  folders.insert(folders.end(), config.included.begin(), config.included.end());
  return outermost(folders);
}

Result<ExcludesFields> excludes_fields(const Config& config, const Home& home) {
  ExcludesFields f;
  f.home = FL_TRY(home_dir(home));
  for (const fs::path& p : config.excluded) f.excluded.push_back(excludes::on_disk(p));
  f.own.push_back(FL_TRY(app_support_dir(home)));
  if (const auto* local = std::get_if<LocalStore>(&config.store)) f.own.push_back(local->path);
  for (const fs::path& p : config.included) f.included.push_back(excludes::on_disk(p));
  f.rules_off = config.rules_off;
  f.size_limit = kSizeLimit;
  return f;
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
  return open_hosted_store(std::get<CloudStore>(config.store), config.moving_in);
}

}  // namespace ferrolune::config
