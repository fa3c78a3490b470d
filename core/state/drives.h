// The external drives the agent knows: which are plugged in, when each was
// last seen, whether its files have left the backup for being away longer
// than history is kept, and which reminders the person has seen. Kept in
// the sealed note "drives" as a JSON array of Record, in the order
// the drives were first met; nothing removes a record.
//
// Times are passed in (`now`: the repository's time). A history span of
// none means history is kept for ever, so no drive's files ever leave.
// Sums of times saturate at the largest value.
//
// Loading and saving never fail their caller: a missing, sealed-elsewhere
// or unreadable note loads as no drives, and a save that cannot be written
// (a mount point that is not UTF-8 makes the whole list unwritable) is
// dropped. `saved_at` records the last save tried, written or not.
//
// Also here: whether a folder chosen for a new backup already holds files.
//
// Thread-safety: Drives is a plain value; the agent keeps it under its
// drives lock and saves with the lock held, so the note follows the order
// of the changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/json/json_value.h"
#include "core/records/notes.h"
#include "core/records/status.h"
#include "core/repo/snapshot.h"
#include "platform/volumes.h"

namespace ferrolune::drives {

inline constexpr uint64_t kNoticeAhead = 2'592'000;  // 30 days
inline constexpr uint64_t kSaveEvery = 86'400;
inline constexpr std::string_view kLeaving = "leaving";
inline constexpr std::string_view kAway = "away";

// One drive of the note.
using Record = records::KnownDrive;

// A reminder for a drive that is away: its text and its kind (kLeaving or
// kAway).
struct Notice {
  std::string text;
  std::string kind;
  bool operator==(const Notice&) const = default;
};

struct Refresh {
  std::vector<volumes::Volume> appeared;  // in the order mounted
  bool changed = false;
};

struct Drives {
  std::vector<Record> records;
  uint64_t saved_at = 0;

  static Drives load(const std::filesystem::path& state_folder, const keys::Keys& keys);
  void save(const std::filesystem::path& state_folder, const keys::Keys& keys, uint64_t now);

  // Takes the volumes mounted now. An empty list marks every drive away.
  Refresh update_from(const std::vector<volumes::Volume>& mounted, uint64_t now);
  // Adds, as away, the drives of a snapshot's roots that no record names.
  void add_new(const std::vector<repo::Root>& roots, uint64_t snapshot_time);
  // The drives away for the whole history span.
  std::set<std::string> gone_for_good(std::optional<uint64_t> span, uint64_t now) const;
  // The person has seen the drive's reminder: its kind is not given again
  // until the drive comes back.
  void away_notice(std::string_view id, std::optional<uint64_t> span, uint64_t now);
  // After a pass that backed up the drives `in_pass`: they were seen now,
  // and those gone for good are marked left. True when the note is due to
  // be saved: some drive is gone for good, or the pass had drives and the
  // last save is a day old.
  bool after_pass(const std::vector<std::string>& in_pass, std::optional<uint64_t> span,
                  uint64_t now);
};

// The records of a note's text; none unless it is a JSON array of records
// and nothing but white space after it.
std::optional<std::vector<Record>> parse(std::string_view text);

std::optional<Notice> notice(const Record& record, std::optional<uint64_t> span, uint64_t now);

// The view of one drive for the status reply. `choice`: true backed up,
// false skipped, none not in the settings.
records::DriveShown describe(const Record& record, std::optional<bool> choice,
                             std::optional<uint64_t> span, uint64_t now);

// Whether drives the settings do not name are offered; never in this build.
bool offer_drives_hook();

}  // namespace ferrolune::drives

namespace ferrolune::config {

// Whether the folder holds anything but the litter systems leave on a new
// drive (Finder and Spotlight files, lost+found, desktop trash folders). A
// missing folder holds nothing; a folder that cannot be listed fails
// ("looking in {folder}"). A name that is not UTF-8 counts as a file.
Result<bool> folder_has_files(const std::filesystem::path& folder);

}  // namespace ferrolune::config
