#include "agent/shared/failure_words.h"

#include <errno.h>
#include <fmt/format.h>

#include <variant>

#include "base/error_kinds.h"
#include "base/sizes.h"
#include "core/store/s3_answers.h"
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
  // What helps: room on that disk, or giving back what failed passes left
  // once what filled it has gone; with nothing left behind, only a bigger
  // disk or less to back up.
  const std::string helps =
      failed.left_behind || failed.saved_bytes > 0
          ? fmt::format("Free up some space on that disk and {}. If what filled it is no longer "
                        "in your folders, `ferrolune prune` gives back what the passes that "
                        "failed left.",
                        then)
          : fmt::format("Nothing that failed passes left is there to give back: free up some "
                        "space on that disk, move the backup to a bigger disk or back up fewer "
                        "folders, and {}.",
                        then);
  // The folder in quotes: for the log's redactor a path runs to the end of
  // its line unless a quote closes it.
  return fmt::format("The disk that holds your backup, \"{}\", is full, so nothing more is being "
                     "saved. {} {}",
                     local->path.string(), saved, helps);
}

// The endings that depend on who meets the failure.
std::string_view nothing_saved(const FailedPass& failed) {
  return failed.saving ? ", so nothing is being saved" : "";
}
std::string_view tries_again(const FailedPass& failed) {
  return failed.retried ? " Ferrolune tries again by itself." : "";
}

// The file the storage settings came from: "{kind} \"{path}\"".
std::string storage_file(const FailedPass& failed) {
  if (failed.keys_file) return fmt::format("S3 storage file \"{}\"", failed.keys_file->string());
  Result<fs::path> settings_file = config::config_path(failed.home);
  return fmt::format("settings file \"{}\"",
                     settings_file ? settings_file->string() : std::string("config.json"));
}

std::string keys_refused_words(const FailedPass& failed) {
  const store::Refused* refused = store::find_refused(failed.error);
  return fmt::format(
      "Storage refused this computer's keys ({}){}. Check the access key and the secret key in the "
      "{}, the bucket's name and region, and that this computer's clock is right.{}",
      refused->message, nothing_saved(failed), storage_file(failed), tries_again(failed));
}

// Which of the buckets is missing, storage doesn't say.
std::string no_bucket_words(const FailedPass& failed, const config::S3Store& s3) {
  const std::string named =
      s3.cold && s3.cold->bucket != s3.hot.bucket
          ? fmt::format("\"{}\" or \"{}\"", s3.hot.bucket, s3.cold->bucket)
          : fmt::format("\"{}\"", s3.hot.bucket);
  return fmt::format("Storage at {} has no bucket named {}{}. Check the bucket's name, the "
                     "endpoint and the region in the {}, or create the bucket first.{}",
                     s3.hot.endpoint, named, nothing_saved(failed), storage_file(failed),
                     tries_again(failed));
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

// The folder in quotes, as for a full disk.
std::string folder_unwritable_words(const FailedPass& failed,
                                    const store::FolderUnwritable& folder) {
  if (os_code(failed.error) == EROFS) {
    return fmt::format("The folder that holds your backup, \"{}\", is on a disk mounted "
                       "read-only{}. Mount it so that it can be written.{}",
                       folder.folder, nothing_saved(failed), tries_again(failed));
  }
  return fmt::format("Ferrolune isn't allowed to write to the folder that holds your backup, "
                     "\"{}\"{}. Give your user write access to that folder and everything in "
                     "it.{}",
                     folder.folder, nothing_saved(failed), tries_again(failed));
}

// Another job holds the backup: here, or a prune of another computer that
// backs up to it. Only the agent, which tries again by itself, says it so;
// a command run by hand keeps the plain "Try again when it's done".
std::string busy_words(const FailedPass& failed) {
  return fmt::format("Ferrolune is busy with this backup, here or on another computer that "
                     "backs up to it{}.{}",
                     nothing_saved(failed), tries_again(failed));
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
         error.find<store::FolderAway>() || error.find<store::FolderUnwritable>();
}

std::optional<std::string_view> awaited(const Error& error, const config::Config& settings) {
  if (keys_refused(error, settings)) return kWaitingForKeys;
  if (error.find<store::FolderAway>()) return kWaitingForFolder;
  if (error.find<store::FolderUnwritable>()) return kWaitingForWriting;
  return std::nullopt;
}

std::optional<std::string> failure_words(const FailedPass& failed) {
  // Only a pass says what a full disk stops; opening reads, and its own
  // chain names the disk.
  if (failed.saving && is_disk_full(failed.error)) return disk_full_words(failed);
  if (keys_refused(failed.error, failed.settings)) return keys_refused_words(failed);
  const auto* s3 = std::get_if<config::S3Store>(&failed.settings.store);
  if (s3 && store::http::no_such_bucket(failed.error)) return no_bucket_words(failed, *s3);
  if (const auto* reach = failed.error.find<store::OutOfReach>()) {
    return out_of_reach_words(failed, *reach);
  }
  if (const auto* away = failed.error.find<store::FolderAway>()) {
    return folder_away_words(failed, *away);
  }
  if (const auto* folder = failed.error.find<store::FolderUnwritable>()) {
    return folder_unwritable_words(failed, *folder);
  }
  if (failed.retried && failed.error.has<control::Busy>()) return busy_words(failed);
  return std::nullopt;
}

Error told_in_words(const FailedPass& failed) {
  if (failed.error.is<InWords>()) return failed.error;
  std::optional<std::string> words = failure_words(failed);
  if (!words) return failed.error;
  return Error::of(InWords{std::move(*words)}).caused_by(failed.error);
}

}  // namespace ferrolune::daemon
