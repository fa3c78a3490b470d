/*
 * Keeps the agent's small records as files in the state folder, in two forms. Lists go as JSON
 * through repo::read_note and repo::write_note with the keys; single records and times go as plain
 * text without them. Reads don't say why they found nothing: a missing, unreadable or undecodable
 * note gives none, an empty list or 0. Apart from the first backup's record, writes report nothing
 * to the caller either.
 */
#include "agent/shared/agent_notes.h"

#include "base/state_names.h"
#include "base/unicode.h"
#include "core/json/json_record.h"
#include "core/repo/notes.h"
#include "core/repo/state_folder.h"
#include "platform/read_file.h"

namespace ferrolune::daemon {
namespace fs = std::filesystem;

namespace {

// No private note of ours comes near this; a larger file reads as absent.
constexpr uint64_t kLargestPrivateNote = 1 << 20;

// A failed read arrives here as empty text, which is no JSON document, so it ends as none by the
// same path as a damaged note.
template <class T>
std::optional<T> read_record(const fs::path& folder, std::string_view name) {
  auto parsed = json::deserialize_json<T>(read_private_note(folder, name));
  return parsed ? std::optional<T>(std::move(*parsed)) : std::nullopt;
}

// A record that can't be serialized writes nothing, which leaves the earlier note as it was.
template <class T>
void write_record(const fs::path& folder, std::string_view name, const T& record) {
  if (auto text = json::serialize_json(record)) write_private_note(folder, name, *text);
}

// An empty result means either that the stored list was empty or that no list could be read;
// callers can't tell which.
template <class T>
T read_sealed_list(const keys::Keys& keys, const fs::path& folder, std::string_view name) {
  std::string text = repo::read_note(folder, name, keys);
  if (text.empty()) return {};
  auto list = json::deserialize_json<T>(text);
  return list ? std::move(*list) : T{};
}

// The reader parses the note as one JSON value, so the list given must be the whole one: to add an
// entry, pass the earlier entries along with it. A failed write is dropped.
template <class T>
void write_sealed_list(const keys::Keys& keys, const fs::path& folder, std::string_view name,
                       const T& list) {
  if (auto text = json::serialize_json(list)) (void)repo::write_note(folder, name, keys, *text);
}

}  // namespace

std::vector<std::string> read_nested_repositories(const keys::Keys& keys,
                                                  const fs::path& state_folder) {
  return read_sealed_list<std::vector<std::string>>(keys, state_folder,
                                                    names::note::kNestedRepositories);
}

void write_nested_repositories(const keys::Keys& keys, const fs::path& state_folder,
                               const std::vector<std::string>& list) {
  write_sealed_list(keys, state_folder, names::note::kNestedRepositories, list);
}

// Must use the same note name and element type as write_skip_groups; text that doesn't parse as
// this type comes back as an empty list.
std::vector<excludes::SkipGroup> read_skip_groups(const keys::Keys& keys,
                                                  const fs::path& state_folder) {
  return read_sealed_list<std::vector<excludes::SkipGroup>>(keys, state_folder,
                                                            names::note::kSkipped);
}

void write_skip_groups(const keys::Keys& keys, const fs::path& state_folder,
                       const std::vector<excludes::SkipGroup>& groups) {
  write_sealed_list(keys, state_folder, names::note::kSkipped, groups);
}

bool write_first_backup(const fs::path& state_folder, const records::FirstBackup& record) {
  auto text = json::serialize_json(record);
  if (!text) return false;
  // Written beside the note rather than over it, so that a reader never meets a half-written
  // record; staying in the same folder keeps the rename within one file system.
  const fs::path temporary = state_folder / names::temporary_for(note::kFirstBackup);
  if (!repo::write_private(temporary, as_bytes(*text))) return false;
  std::error_code ec;
  fs::rename(temporary, state_folder / note::kFirstBackup, ec);
  return true;
}

// The worker turns to this when its state holds no record, and starts a new one when it gets none
// or one whose `of` differs from the current key.
std::optional<records::FirstBackup> read_first_backup(const fs::path& state_folder) {
  return read_record<records::FirstBackup>(state_folder, note::kFirstBackup);
}

std::optional<records::LastCheck> read_last_check(const fs::path& state_folder) {
  return read_record<records::LastCheck>(state_folder, note::kLastCheck);
}

void write_last_check(const fs::path& state_folder, const records::LastCheck& record) {
  write_record(state_folder, note::kLastCheck, record);
}

std::optional<records::LastGood> read_last_good(const fs::path& state_folder) {
  return read_record<records::LastGood>(state_folder, note::kLastGood);
}

void write_last_good(const fs::path& state_folder, const records::LastGood& record) {
  write_record(state_folder, note::kLastGood, record);
}

std::optional<records::RunningProgram> read_running_program(const fs::path& state_folder) {
  return read_record<records::RunningProgram>(state_folder, note::kRunningProgram);
}

void write_running_program(const fs::path& state_folder, const records::RunningProgram& record) {
  write_record(state_folder, note::kRunningProgram, record);
}

// White space around the digits is allowed: "1700000000" with a line end gives 1700000000. Text
// that isn't a number gives 0, the same as a stored 0.
uint64_t read_time_note(const fs::path& state_folder, std::string_view name) {
  std::string text = read_private_note(state_folder, name);
  return repo::parse_decimal(unicode::trim_white_space(text)).value_or(0);
}

void write_time_note(const fs::path& state_folder, std::string_view name, uint64_t time) {
  write_private_note(state_folder, name, std::to_string(time));
}

// A failed read and an empty file both give empty text, which the readers above turn into their
// own "nothing there" value.
std::string read_private_note(const fs::path& state_folder, std::string_view name) {
  auto bytes = platform::read_file(state_folder / name, kLargestPrivateNote);
  if (!bytes) return {};
  return std::string(bytes->begin(), bytes->end());
}

void write_private_note(const fs::path& state_folder, std::string_view name,
                        std::string_view text) {
  (void)repo::write_private(state_folder / name, as_bytes(text));
}

// The error_code overload keeps a failed removal from throwing, and a note that is already gone is
// no error.
void remove_note(const fs::path& state_folder, std::string_view name) {
  std::error_code ec;
  fs::remove(state_folder / name, ec);
}

PathSizes read_large_files(const keys::Keys& keys, const fs::path& state_folder) {
  return read_sealed_list<PathSizes>(keys, state_folder, note::kLargeFiles);
}

void write_large_files(const keys::Keys& keys, const fs::path& state_folder,
                       const PathSizes& list) {
  write_sealed_list(keys, state_folder, note::kLargeFiles, list);
}

PathWhys read_marked(const keys::Keys& keys, const fs::path& state_folder) {
  return read_sealed_list<PathWhys>(keys, state_folder, note::kMarked);
}

void write_marked(const keys::Keys& keys, const fs::path& state_folder, const PathWhys& list) {
  write_sealed_list(keys, state_folder, note::kMarked, list);
}

// Shares its list type with the note read by read_marked, so only the name keeps the two apart.
PathWhys read_unread_files(const keys::Keys& keys, const fs::path& state_folder) {
  return read_sealed_list<PathWhys>(keys, state_folder, note::kUnreadFiles);
}

void write_unread_files(const keys::Keys& keys, const fs::path& state_folder,
                        const PathWhys& list) {
  write_sealed_list(keys, state_folder, note::kUnreadFiles, list);
}

}  // namespace ferrolune::daemon
