#include "agent/shared/failure_words.h"

#include <errno.h>
#include <fmt/format.h>

#include <variant>

#include "base/error_kinds.h"
#include "base/sizes.h"
#include "platform/volumes.h"

namespace ferrolune::daemon {
namespace fs = std::filesystem;
namespace {

// ENOSPC comes from whichever disk was written last: the backup folder's
// (a pack, an index segment) or the home folder's (the state folder's
// notes, the local index). A failure that names a path in the backup folder
// came from its disk, and so did any when both folders share one.
bool backup_disk_full(const Error& error, const fs::path& folder, const config::Home& home) {
  const std::string text = error.full();
  for (const fs::path& place : {folder, config::resolve_existing(folder)}) {
    if (text.find(place.string()) != std::string::npos) return true;
  }
  Result<fs::path> state = config::app_support_dir(home);
  if (!state) return false;
  std::optional<dev_t> backup_device = volumes::device_of(folder);
  return backup_device && backup_device == volumes::device_of(*state);
}

std::string disk_full_words(const FailedPass& failed) {
  const auto* local = std::get_if<config::LocalStore>(&failed.settings.store);
  const std::string_view then = failed.retried
                                    ? "backups start again by themselves"
                                    : "run the backup again";
  if (!local || !backup_disk_full(failed.error, local->path, failed.home)) {
    return fmt::format("The disk of your home folder is full, so nothing is being saved. Free up "
                       "some space there and {}.",
                       then);
  }
  const std::string saved =
      failed.saved_bytes == 0
          ? std::string("This pass saved nothing before it filled up.")
          : fmt::format("This pass saved {} before it filled up; that stays in the backup and "
                        "isn't sent again.",
                        sizes::format_size(failed.saved_bytes));
  // The folder in quotes: for the log's redactor a path runs to the end of
  // its line unless a quote closes it.
  return fmt::format("The disk that holds your backup, \"{}\", is full, so nothing more is being "
                     "saved. {} Free up some space on that disk and {}.",
                     local->path.string(), saved, then);
}

// The endings that depend on who meets the failure.
std::string_view nothing_saved(const FailedPass& failed) {
  return failed.saving ? ", so nothing is being saved" : "";
}
std::string_view tries_again(const FailedPass& failed) {
  return failed.retried ? " Ferrolune tries again by itself." : "";
}

std::string keys_refused_words(const FailedPass& failed) {
  const store::Refused* refused = store::find_refused(failed.error);
  std::string_view file_kind = "settings file";
  std::string file = "config.json";
  if (failed.keys_file) {
    file_kind = "S3 storage file";
    file = failed.keys_file->string();
  } else if (Result<fs::path> settings_file = config::config_path(failed.home)) {
    file = settings_file->string();
  }
  return fmt::format(
      "Storage refused this computer's keys ({}){}. Check the access key and the secret key in the "
      "{} \"{}\", the bucket's name and region, and that this computer's clock is right.{}",
      refused->message, nothing_saved(failed), file_kind, file, tries_again(failed));
}

std::string out_of_reach_words(const FailedPass& failed, const store::OutOfReach& reach) {
  return fmt::format("Storage at {} {}{}. Check that this computer is online and that the storage "
                     "is running.{}",
                     reach.host, reach.stopped_answering ? "stopped answering" : "can't be reached",
                     nothing_saved(failed), tries_again(failed));
}

// The folder in quotes, as for a full disk.
std::string folder_away_words(const FailedPass& failed, const store::FolderAway& away) {
  return fmt::format("The folder that holds your backup, \"{}\", isn't there{}. If it's on a "
                     "drive, plug the drive in.{}",
                     away.folder, nothing_saved(failed), tries_again(failed));
}

}  // namespace

bool is_disk_full(const Error& error) { return os_code(error) == ENOSPC; }

std::optional<fs::path> full_disk_place(const Error& error, const config::Config& settings,
                                        const config::Home& home) {
  const auto* local = std::get_if<config::LocalStore>(&settings.store);
  if (local && backup_disk_full(error, local->path, home)) return local->path;
  Result<fs::path> state = config::app_support_dir(home);
  return state ? std::optional(*state) : std::nullopt;
}

bool keys_refused(const Error& error, const config::Config& settings) {
  const store::Refused* refused = store::find_refused(error);
  return refused && (refused->status == 401 || refused->status == 403) &&
         std::holds_alternative<config::S3Store>(settings.store);
}

bool is_storage_failure(const Error& error, const config::Config& settings) {
  return keys_refused(error, settings) || error.find<store::OutOfReach>() ||
         error.find<store::FolderAway>();
}

std::optional<std::string> failure_words(const FailedPass& failed) {
  // Only a pass says what a full disk stops; opening reads, and its own
  // chain names the disk.
  if (failed.saving && is_disk_full(failed.error)) return disk_full_words(failed);
  if (keys_refused(failed.error, failed.settings)) return keys_refused_words(failed);
  if (const auto* reach = failed.error.find<store::OutOfReach>()) {
    return out_of_reach_words(failed, *reach);
  }
  if (const auto* away = failed.error.find<store::FolderAway>()) {
    return folder_away_words(failed, *away);
  }
  return std::nullopt;
}

Error told_in_words(const FailedPass& failed) {
  std::optional<std::string> words = failure_words(failed);
  if (!words) return failed.error;
  return Error::text(std::move(*words)).caused_by(failed.error);
}

}  // namespace ferrolune::daemon
