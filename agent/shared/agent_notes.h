// The agent's notes in the state folder: what it must remember between runs,
// one small file per fact. Read by the agent at start-up and after passes,
// and by the front end when it does the agent's work itself.
//
//   private  plain files of mode 0600 written in place (no temporary, no
//            sync): a crash may leave one short, which reads as absent;
//   time     a private note holding one unix time in decimal; anything
//            unreadable ("+" alone, "-5", an overflow, a missing file)
//            reads as 0, which every user takes as "never";
//   sealed   JSON sealed with the local-notes key under the note's name, so
//            that a note from another key set reads as absent.
//
// Readers never fail: a note that is missing, does not open under the key
// set or does not read as its JSON form gives the empty value, which the
// callers take as "nothing noted". Writers drop their failures: the next
// write puts the note right. Thread-safety: no state of its own; callers
// keep the writers of one note apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/state_names.h"
#include "core/crypto/keys.h"
#include "core/records/notes.h"
#include "core/select/skips.h"

namespace ferrolune::daemon {

// The names of the notes, as the state folder's names hold them.
namespace note {
using namespace names::mark;
using names::note::kLargeFiles;
using names::note::kMarked;
using names::note::kNestedRepositories;
using names::note::kSkipped;
using names::note::kUnreadFiles;
// Left by older versions; removed at every start.
inline constexpr std::string_view kSkippedJson = "skipped.json";
}  // namespace note

// (path, why) and (path, size) as the sealed lists hold them.
using PathWhys = std::vector<std::pair<std::string, std::string>>;
using PathSizes = std::vector<std::pair<std::string, uint64_t>>;

// The paths of the backups found inside left-out folders (the note
// nested-repositories), which later passes keep despite the rules.
std::vector<std::string> read_nested_repositories(const keys::Keys& keys,
                                                  const std::filesystem::path& state_folder);
void write_nested_repositories(const keys::Keys& keys, const std::filesystem::path& state_folder,
                               const std::vector<std::string>& list);

// The last skip tally's groups (the note skipped).
std::vector<excludes::SkipGroup> read_skip_groups(const keys::Keys& keys,
                                                  const std::filesystem::path& state_folder);
void write_skip_groups(const keys::Keys& keys, const std::filesystem::path& state_folder,
                       const std::vector<excludes::SkipGroup>& groups);

// Writes the first backup's progress to "first-backup.tmp" and moves it over
// "first-backup"; whether the temporary was written (a failed move is
// dropped, leaving the note as it was).
bool write_first_backup(const std::filesystem::path& state_folder,
                        const records::FirstBackup& record);
std::optional<records::FirstBackup> read_first_backup(const std::filesystem::path& state_folder);

std::optional<records::LastCheck> read_last_check(const std::filesystem::path& state_folder);
void write_last_check(const std::filesystem::path& state_folder, const records::LastCheck& record);
std::optional<records::LastGood> read_last_good(const std::filesystem::path& state_folder);
void write_last_good(const std::filesystem::path& state_folder, const records::LastGood& record);

std::optional<records::RunningProgram> read_running_program(
    const std::filesystem::path& state_folder);
void write_running_program(const std::filesystem::path& state_folder,
                           const records::RunningProgram& record);

uint64_t read_time_note(const std::filesystem::path& state_folder, std::string_view name);
void write_time_note(const std::filesystem::path& state_folder, std::string_view name,
                     uint64_t time);
// A private note's whole text; empty when it can't be read.
std::string read_private_note(const std::filesystem::path& state_folder, std::string_view name);
void write_private_note(const std::filesystem::path& state_folder, std::string_view name,
                        std::string_view text);
// Unlinks the note; a missing file is no failure, and no failure is told.
void remove_note(const std::filesystem::path& state_folder, std::string_view name);

PathSizes read_large_files(const keys::Keys& keys, const std::filesystem::path& state_folder);
void write_large_files(const keys::Keys& keys, const std::filesystem::path& state_folder,
                       const PathSizes& list);
PathWhys read_marked(const keys::Keys& keys, const std::filesystem::path& state_folder);
void write_marked(const keys::Keys& keys, const std::filesystem::path& state_folder,
                  const PathWhys& list);
PathWhys read_unread_files(const keys::Keys& keys, const std::filesystem::path& state_folder);
void write_unread_files(const keys::Keys& keys, const std::filesystem::path& state_folder,
                        const PathWhys& list);

}  // namespace ferrolune::daemon
