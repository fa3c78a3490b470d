// The names of this computer's state folder: every file and folder the
// program keeps there, named once, so that the code writing an entry, the
// code tidying the folder and the footprint shown to people always agree.
//
// The names are frozen: a folder left by one version is read by every later
// one, so a name never changes once written. Entries are plain names directly
// in the state folder unless a comment says otherwise.
//
// Constants and pure functions only; thread-safe.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ferrolune::names {

// The state folder itself, relative to the user's home folder.
inline constexpr std::string_view kStateFolder = "Library/Application Support/Ferrolune";
// The keeper of the backup key on this computer, relative to the home folder:
// kept apart from the state folder, and as much the program's own.
inline constexpr std::string_view kKeeperFolder = ".local/share/ferrolune-keychain";
// The systemd user unit that runs the agent (agent/run/com.ferrolune.agent.service),
// and where the user's unit files live, relative to the home folder.
inline constexpr std::string_view kAgentUnit = "com.ferrolune.agent.service";
inline constexpr std::string_view kUserUnits = ".config/systemd/user";

// Held by the process that has the folder open, keeping a second one out.
inline constexpr std::string_view kLock = "repo.lock";

// The local index: the merged table, the records added since, the pack
// table, the names of the segments seen in storage, and the table a merge
// is writing.
inline constexpr std::string_view kIndexTable = "index.bin";
inline constexpr std::string_view kIndexDelta = "index.delta";
inline constexpr std::string_view kPackTable = "packs.bin";
inline constexpr std::string_view kSegments = "segments";
inline constexpr std::string_view kIndexTableTemp = "index.bin.tmp";
inline constexpr std::array kIndexFiles = {kIndexTable, kIndexDelta, kPackTable, kSegments};

// Folders "side-{name}" hold working copies of the index while a prune or a
// rebuild runs; one left by a run that never finished is removed at opening.
inline constexpr std::string_view kSidePrefix = "side-";
inline bool is_side_folder(std::string_view name) { return name.starts_with(kSidePrefix); }

// The cache of encrypted folder listings: pack files named by their id's 32
// hex digits. A name with an extension there is one left half written.
inline constexpr std::string_view kCache = "cache";
inline bool is_unfinished_cache_file(std::string_view name) {
  return name.find('.', 1) != std::string_view::npos;
}

inline constexpr std::string_view kSettings = "config.json";
// The settings file is replaced through this sibling (its extension
// swapped, not added to), which a write cut short by a crash may leave.
inline constexpr std::string_view kSettingsTemporary = "config.tmp";
// Held by a writer of the settings file for its write, as writers in
// other processes share the temporary.
inline constexpr std::string_view kSettingsLock = "config.lock";
inline constexpr std::array kSettingsFiles = {kSettings, kSettingsTemporary, kSettingsLock};
inline constexpr std::string_view kHeldSegments = "held-segments";
inline constexpr std::string_view kLogs = "logs";
// Inside kLogs: the log being written, and the one generation before it.
inline constexpr std::string_view kLogFile = "ferrolune.log";
inline constexpr std::string_view kOlderLogFile = "ferrolune.1.log";
inline constexpr std::string_view kActivity = "activity";
inline constexpr std::string_view kUpdate = "update";
// The program before the last update, kept for going back; its files keep
// the modes they came with.
inline constexpr std::string_view kPreviousVersion = "previous-version";
inline constexpr std::string_view kClones = "clones";
// A local snapshot mounted here for a pass: the user's files, never ours to
// measure, change or remove.
inline constexpr std::string_view kSnapshot = "snapshot";
// One file per announcement name, rewritten at each post, for other
// processes to follow (platform/notifier.h).
inline constexpr std::string_view kAnnouncements = "announcements";

// Marks: when things last ran, and where the change journal had got to.
inline constexpr std::string_view kControlSocket = "control.sock";
inline constexpr std::string_view kAnchorLock = "anchor.lock";
// Held while a local snapshot is mounted for a pass.
inline constexpr std::string_view kSnapshotHeld = "snapshot-held";
// The agent's plain notes: the fingerprint of the rules of the last full
// walk, where the change watcher had got to, the last check and the last
// good pass as JSON, and times in decimal unix seconds.
namespace mark {
inline constexpr std::string_view kRules = "rules";
inline constexpr std::string_view kCursor = "fsevents.cursor";
inline constexpr std::string_view kLastCheck = "last-check";
inline constexpr std::string_view kLastPrune = "last-prune";
// Why last-prune was set as it is, for the activity record's word on the
// prune it brings: "left-out 0" (see agent/state/prune_reason.h).
inline constexpr std::string_view kPruneWhy = "prune-why";
inline constexpr std::string_view kLastUsage = "last-usage";
inline constexpr std::string_view kLastTally = "last-tally";
inline constexpr std::string_view kLastGood = "last-good";
inline constexpr std::string_view kLastVerified = "last-verified";
inline constexpr std::string_view kLastFullWalk = "last-full-walk";
inline constexpr std::string_view kVerifyAfter = "verify-after";
inline constexpr std::string_view kNoDiskAccess = "no-disk-access";
// The disk the last pass found full, until a pass goes through.
inline constexpr std::string_view kRoomWanted = "room-wanted";
// The first backup's progress, replaced through its temporary.
inline constexpr std::string_view kFirstBackup = "first-backup";
// The program the agent last started as, to say when another takes its place.
inline constexpr std::string_view kRunningProgram = "running-program";
}  // namespace mark
inline constexpr auto kMarks = std::to_array<std::string_view>({
    kControlSocket,      kLock,            kAnchorLock,       mark::kRules,
    mark::kCursor,       mark::kLastCheck, mark::kLastPrune,  mark::kLastUsage,
    mark::kLastTally,    mark::kLastGood,  mark::kLastVerified, mark::kLastFullWalk,
    mark::kVerifyAfter,  kSnapshotHeld,    mark::kNoDiskAccess, mark::kFirstBackup,
    mark::kRoomWanted,   mark::kPruneWhy,      mark::kRunningProgram,
});

// Notes: sealed files named by their note name (see core/repo/notes.h).
namespace note {
inline constexpr std::string_view kComputer = "computer";
inline constexpr std::string_view kThisMac = "this-mac";
inline constexpr std::string_view kHighSeq = "high-seq";
inline constexpr std::string_view kKnownSnapshots = "known-snapshots";
inline constexpr std::string_view kVanishedSegments = "vanished-segments";
inline constexpr std::string_view kRottenPacks = "rotten-packs";
inline constexpr std::string_view kFormerComputers = "former-computers";
inline constexpr std::string_view kCopiedFrom = "copied-from";
inline constexpr std::string_view kRetentionJudged = "retention-judged";
// A prune held back because this computer's clock may be wrong: what
// `trust-clock` accepts.
inline constexpr std::string_view kRetentionHeld = "retention-held";
inline constexpr std::string_view kUnsettledSnapshot = "unsettled-snapshot";
// The settings the person last accepted, and the fingerprint of a key set
// whose 24 words wait to be confirmed; both anchored.
inline constexpr std::string_view kSettingsChosen = "settings-chosen";
inline constexpr std::string_view kWordsPending = "words-pending";
// The external drives the agent knows.
inline constexpr std::string_view kDrives = "drives";
// Backups found inside left-out folders, kept by later passes.
inline constexpr std::string_view kNestedRepositories = "nested-repositories";
// The last skip tally, and the lists waiting for the person's OK.
inline constexpr std::string_view kSkipped = "skipped";
inline constexpr std::string_view kMarked = "marked";
inline constexpr std::string_view kLargeFiles = "large-files";
// What the last pass could not read.
inline constexpr std::string_view kUnreadFiles = "unread-files";
// Packs that failed passes stored and no snapshot names.
inline constexpr std::string_view kUnsavedPacks = "unsaved-packs";
}  // namespace note
inline constexpr auto kNotes = std::to_array<std::string_view>({
    note::kComputer,     note::kThisMac,         note::kHighSeq,         note::kKnownSnapshots,
    note::kVanishedSegments, note::kRottenPacks, note::kFormerComputers, note::kCopiedFrom,
    note::kRetentionJudged, note::kUnsettledSnapshot, "stray-packs",          "cold-sample",
    "check-read-first",  note::kDrives,               note::kSkipped,         note::kMarked,
    note::kLargeFiles,   note::kNestedRepositories,  note::kSettingsChosen,  note::kWordsPending,
    "paused-until",      "paused-by-others",     note::kUnsavedPacks, note::kUnreadFiles,
    note::kRetentionHeld,
});

// A file replaced whole is written first under its name with this suffix;
// one found at opening is what a write cut short left.
inline constexpr std::string_view kTemporarySuffix = ".tmp";
inline std::string temporary_for(std::string_view name) {
  return std::string(name) + std::string(kTemporarySuffix);
}
// The name a temporary stands for; any other name unchanged.
inline std::string_view replaced_by(std::string_view name) {
  if (name.ends_with(kTemporarySuffix)) name.remove_suffix(kTemporarySuffix.size());
  return name;
}

}  // namespace ferrolune::names
