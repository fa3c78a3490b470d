// What a failure tells the person: which disk is full and what the pass
// saved, keys that storage refused and where to check them, storage that
// can't be reached or stopped answering, a backup folder that isn't there
// or can't be written, and no words for the failures the error chain
// already says best.
#include "agent/shared/failure_words.h"

#include <gtest/gtest.h>
#include <errno.h>

#include <chrono>

#include "agent/shared/storage_wait.h"
#include "base/error_kinds.h"
#include "platform/clock.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

config::Config local_at(const fs::path& folder) {
  config::Config c;
  c.store = config::LocalStore{folder, false};
  return c;
}

config::Config s3() {
  config::Config c;
  c.store = config::S3Store{.hot = {.endpoint = "http://127.0.0.1:9",
                                    .region = "us-east-1",
                                    .bucket = "b",
                                    .access_key = "k",
                                    .secret_key = "s",
                                    .prefix = ""},
                            .cold = std::nullopt};
  return c;
}

Error full_writing(const fs::path& path) {
  return Error::text("putting a pack").caused_by(Error::os(ENOSPC, "write", path));
}

Error reach(bool stopped_answering) {
  return Error::of(store::OutOfReach{"10.0.0.1:9000", stopped_answering, "connection refused"});
}

Error folder_away(const fs::path& folder) {
  return Error::of(store::FolderAway{folder.string()})
      .caused_by(Error::os(ENOENT, "open", folder / "config"));
}

Error unwritable(const fs::path& folder, int code) {
  return Error::of(store::FolderUnwritable{folder.string()}).caused_by(Error::os(code, "write"));
}

Error refused(uint16_t status) {
  return Error::of(store::Refused{status, "listing config: HTTP 403: InvalidAccessKeyId"});
}

TEST(FailureWords, SayWhichDiskIsFullWhatWasSavedAndWhatStorageRefused) {
  ferrolune::testing::TempDir dir;
  const config::Home home = dir.path() / "home";
  const fs::path backup = dir / "drive/backup";
  const fs::path settings_file = *home / "Library/Application Support/Ferrolune/config.json";
  const fs::path away = "/nowhere/drive/backup";  // not mounted: no disk to compare
  struct Case {
    std::string name;
    Error error;
    config::Config settings;
    uint64_t saved;
    bool retried;
    std::optional<std::string> want;
    bool saving = true;
    std::optional<fs::path> keys_file = std::nullopt;
  };
  const Case cases[] = {
      {"the backup folder's disk, named by the failure", full_writing(away / "packs/x.tmp"),
       local_at(away), 3'000'000, true,
       "The disk that holds your backup, \"/nowhere/drive/backup\", is full, so nothing more is "
       "being saved. This pass saved 3 MB before it filled up; that stays in the backup and isn't "
       "sent again. Free up some space on that disk and backups start again by themselves. If "
       "what filled it is no longer in your folders, `ferrolune prune` gives back what the "
       "passes that failed left."},
      {"by hand, nothing saved", full_writing(away / "packs/x.tmp"), local_at(away), 0, false,
       "The disk that holds your backup, \"/nowhere/drive/backup\", is full, so nothing more is "
       "being saved. This pass saved nothing before it filled up. Nothing that failed passes "
       "left is there to give back: free up some space on that disk, move the backup to a "
       "bigger disk or back up fewer folders, and run the backup again."},
      {"the home folder's disk", full_writing(*home / "index/x.tmp"), local_at(away), 5, true,
       "The disk of your home folder is full, so nothing is being saved. Free up some space "
       "there and backups start again by themselves."},
      {"a bucket's backup fills only the home folder's disk", full_writing(*home / "x"), s3(), 0,
       false,
       "The disk of your home folder is full, so nothing is being saved. Free up some space "
       "there and run the backup again."},
      {"keys refused", refused(403), s3(), 0, true,
       "Storage refused this computer's keys (listing config: HTTP 403: InvalidAccessKeyId), so "
       "nothing is being saved. Check the access key and the secret key in the settings file \"" +
           settings_file.string() +
           "\", the bucket's name and region, and that this computer's clock is right. Ferrolune "
           "tries again by itself."},
      {"keys refused, by hand", refused(401), s3(), 0, false,
       "Storage refused this computer's keys (listing config: HTTP 403: InvalidAccessKeyId), so "
       "nothing is being saved. Check the access key and the secret key in the settings file \"" +
           settings_file.string() +
           "\", the bucket's name and region, and that this computer's clock is right."},
      {"a missing object is no key refusal", refused(404), s3(), 0, true, std::nullopt},
      {"a folder store refuses no keys", refused(403), local_at(backup), 0, true, std::nullopt},
      {"keys refused, opening by hand", refused(403), s3(), 0, false,
       "Storage refused this computer's keys (listing config: HTTP 403: InvalidAccessKeyId). "
       "Check the access key and the secret key in the S3 storage file \"/home/a/s3.json\", the "
       "bucket's name and region, and that this computer's clock is right.",
       false, "/home/a/s3.json"},
      {"storage unwell", Error::of(store::Unwell{"HTTP 503"}), s3(), 0, true, std::nullopt},
      {"storage can't be reached", reach(false), s3(), 0, true,
       "Storage at 10.0.0.1:9000 can't be reached, so nothing is being saved. Check that this "
       "computer is online and that the storage is running. Ferrolune tries again by itself."},
      {"storage stopped answering, opening by hand", reach(true), s3(), 0, false,
       "Storage at 10.0.0.1:9000 stopped answering. Check that this computer is online and that "
       "the storage is running.",
       false},
      {"the backup folder away", folder_away(away), local_at(away), 0, true,
       "The folder that holds your backup, \"/nowhere/drive/backup\", isn't there, so nothing is "
       "being saved. If it's on a drive, plug the drive in. Ferrolune tries again by itself."},
      {"the backup folder away, by hand, listing", folder_away(away).context("listing"), local_at(away),
       0, false,
       "The folder that holds your backup, \"/nowhere/drive/backup\", isn't there. If it's on a "
       "drive, plug the drive in.",
       false},
      {"the backup folder not writable", unwritable(away, EACCES), local_at(away), 0, true,
       "Ferrolune isn't allowed to write to the folder that holds your backup, "
       "\"/nowhere/drive/backup\", so nothing is being saved. Give your user write access to "
       "that folder and everything in it. Ferrolune tries again by itself."},
      {"the backup folder on a disk mounted read-only, by hand", unwritable(away, EROFS),
       local_at(away), 0, false,
       "The folder that holds your backup, \"/nowhere/drive/backup\", is on a disk mounted "
       "read-only. Mount it so that it can be written.",
       false},
      // Another job holds the backup: only the agent tries again by itself.
      {"busy", Error::of(control::Busy{}).context("taking a lease"), local_at(backup), 0, true,
       "Ferrolune is busy with this backup, here or on another computer that backs up to it, so "
       "nothing is being saved. Ferrolune tries again by itself."},
      {"busy, by hand", Error::of(control::Busy{}), local_at(backup), 0, false, std::nullopt},
      // Only a pass says what a full disk stops.
      {"a full disk while opening", full_writing(away / "x"), local_at(away), 0,
       false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_words({.error = c.error, .settings = c.settings, .home = home,
                             .saved_bytes = c.saved,
                             .retried = c.retried, .saving = c.saving,
                             .keys_file = c.keys_file}),
              c.want);
  }
}

// The words lead, and the failure itself follows as their cause.
TEST(FailureWords, ToldInWordsKeepsTheFailureAsItsCause) {
  const config::Home home = fs::path("/home/a");
  const config::Config settings = s3();
  const Error reached = reach(false).context("fetching config");
  const Error told = told_in_words({.error = reached, .settings = settings, .home = home,
                                    .retried = false, .saving = false});
  EXPECT_TRUE(told.message().starts_with("Storage at 10.0.0.1:9000 can't be reached.")) << told.full();
  EXPECT_EQ(told.causes(), (std::vector<std::string>{"fetching config", "connection refused"}));
  // Shown, the words stand alone; told again, they aren't put into words twice.
  EXPECT_EQ(as_shown(told).full(), told.message());
  EXPECT_EQ(told_in_words({.error = told, .settings = settings, .home = home}).full(), told.full());
  const Error plain = Error::text("something else");
  EXPECT_EQ(told_in_words({.error = plain, .settings = settings, .home = home}).full(),
            "something else");
}

TEST(FailureWords, ABackupOnTheHomeFoldersDiskIsTheBackupsDiskWhateverFilledIt) {
  ferrolune::testing::TempDir dir;
  const config::Home home = dir.path() / "home";
  fs::create_directories(*home / "Library/Application Support/Ferrolune");
  fs::create_directories(dir / "backup");
  const Error error = full_writing(*home / "Library/Application Support/Ferrolune/x.tmp");
  EXPECT_EQ(full_disk_place(error, local_at(dir / "backup"), home), dir / "backup");
  EXPECT_EQ(full_disk_place(error, s3(), home), *home / "Library/Application Support/Ferrolune");
}

// When storage went quiet is worked out afresh at every look, from the
// monotonic moment the watch keeps: it reads the same second at every look,
// whatever fraction of a second the look falls on.
TEST(StorageWait, TheMomentItWentQuietReadsTheSameAtEveryLook) {
  using namespace std::chrono_literals;
  platform::FakeClock clock;
  clock.advance(700ms);  // storage goes quiet 0.7 s into a second
  const uint64_t went_quiet = clock.unix_seconds();
  const store::Stall stall{"s3.example.com:9000", clock.monotonic()};
  for (std::chrono::milliseconds later : {200ms, 500ms, 20'000ms, 100ms, 59'800ms}) {
    clock.advance(later);
    EXPECT_EQ(storage_wait_of(stall, clock).since, went_quiet) << later.count();
  }
}

}  // namespace
}  // namespace ferrolune::daemon
