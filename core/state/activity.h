// The activity record: what people and the app are shown of the past (each
// backup pass with what it saved and what went wrong, failed passes,
// updates, upkeep, instructions, skip tallies, items kept out), kept sealed
// in the state folder.
//
// Layout: the folder "activity" (mode 0700) holds one file per UTC day
// (mode 0600), named by the day number (unix seconds / 86400) in decimal.
// Each line is one entry: compact JSON, one Zstandard frame (level 3),
// sealed in the local form under the local-notes subkey with "activity" as
// associated data, written as lower-case hex and "\n". The layout is frozen:
// records written by one version are read by every later one.
//
// `add` keeps the entry's day and at most the 30 newest other days, none
// more than 30 days older than the entry; removals that fail are ignored.
// A day file holds at most 512 KiB (576 KiB for "instruction" entries): an
// entry that would pass the limit is dropped and the add still succeeds.
// From 400 KiB on, entries go without their lists of saved files and
// problems. A last line cut short by a crash gets its "\n" before the next
// entry, so every later line stays whole.
//
// `recent` never fails: a day file that cannot be read, is not text or is
// larger than any writer makes it is passed over whole; a line that is
// damaged, sealed under another key or not an entry is passed over alone.
//
// Thread-safety: no lock and no state. Writers in several processes may add
// at once: each line is appended in one write to a file opened for
// appending. Readers pass over what they cannot read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/records/activity_entry.h"
#include "core/records/notes.h"
#include "core/repo/snapshot.h"
#include "platform/clock.h"

namespace ferrolune::activity {

inline constexpr std::string_view kKind = "activity";
inline constexpr uint64_t kDaySeconds = 86'400;
inline constexpr uint64_t kDaysKept = 30;
inline constexpr uint64_t kShortenFrom = 409'600;
inline constexpr uint64_t kDayLimit = 0x80000;
inline constexpr uint64_t kInstructionDayLimit = 0x90000;

// What a finished pass leaves for its entry, copied from its progress
// (daemon::report_of).
struct PassReport {
  uint64_t files_saved = 0;
  uint64_t bytes_new = 0;
  uint64_t bytes_uploaded = 0;
  uint64_t files_skipped = 0;
  uint64_t errors = 0;
  std::vector<Saved> saved;
  std::vector<Problem> problems;
  std::vector<Left> left;
  uint64_t left_not_listed = 0;
};

// The entries of the kinds the record keeps, dated now by `clock`.
Entry instruction(std::string note, const platform::Clock& clock = platform::system_clock());
Entry failed(std::string note, const platform::Clock& clock = platform::system_clock());
Entry update(std::string note, const platform::Clock& clock = platform::system_clock());
Entry upkeep(std::string note, const platform::Clock& clock = platform::system_clock());
// None for a pass that saved nothing new and met no error or problem. A
// pass that saved a snapshot is dated by it; one that saved none is dated
// now, since the snapshot it returns is an older one.
std::optional<Entry> of_pass(const repo::Snapshot& snapshot, const PassReport& pass, bool full,
                             bool saved_new,
                             const platform::Clock& clock = platform::system_clock());
Entry skipped(const std::vector<excludes::SkipGroup>& groups,
              const platform::Clock& clock = platform::system_clock());
Entry kept_out_of(std::vector<Left> kept_out,
                  const platform::Clock& clock = platform::system_clock());

// The folder of the record in a state folder.
std::filesystem::path folder_in(const std::filesystem::path& state_folder);

// Appends `entry` (see above). Fails when the folder cannot be made, the
// entry cannot be written as a line, the day file cannot be opened
// ("opening the activity record") or the write fails.
Result<void> add(const std::filesystem::path& state_folder, const keys::Keys& keys,
                 const Entry& entry);

// At most `limit` entries from `since` (unix seconds) on, newest first:
// later days before earlier ones, later lines of a day before earlier ones.
// Day files older than the day of `since` are never opened.
std::vector<Entry> recent(const std::filesystem::path& state_folder, const keys::Keys& keys,
                          uint64_t since, size_t limit);

// The start of a window of `days` days ending at `now`; a span longer than
// the time since 1970 starts at 0, so a huge count means everything.
uint64_t window_start(uint64_t now, uint64_t days);

// One record line: the sealed entry in hex, with its "\n". Fails only for
// an entry that cannot be written as JSON.
Result<std::string> line_of(const keys::Keys& keys, const Entry& entry);
// The entry of one line (without its "\n"); none for anything else.
std::optional<Entry> read_line(const keys::Keys& keys, std::string_view line);

}  // namespace ferrolune::activity
