// The agent's own sealed notes in the state folder, read by the agent at
// start-up and by the front end when it does the agent's work itself.
//
// Also the agent's private notes with a writer of their own.
//
// Readers never fail: a note that is missing, does not open under the key
// set or does not read as its JSON form gives the empty value, which the
// callers take as "nothing noted". Thread-safety: no state of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/keys.h"
#include "core/records/notes.h"

namespace ferrolune::daemon {

// The paths of the backups found inside left-out folders (the note
// nested-repositories), which later passes keep despite the rules.
std::vector<std::string> read_nested_repositories(const keys::Keys& keys,
                                                  const std::filesystem::path& state_folder);

// Writes the first backup's progress to "first-backup.tmp" and moves it over
// "first-backup"; whether the temporary was written (a failed move is
// dropped, leaving the note as it was).
bool write_first_backup(const std::filesystem::path& state_folder,
                        const records::FirstBackup& record);

}  // namespace ferrolune::daemon
