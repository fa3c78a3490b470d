// The agent's own sealed notes in the state folder, read by the agent at
// start-up and by the front end when it does the agent's work itself.
//
// Readers never fail: a note that is missing, does not open under the key
// set or does not read as its JSON form gives the empty value, which the
// callers take as "nothing noted". Thread-safety: no state of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/keys.h"

namespace ferrolune::daemon {

// The paths of the backups found inside left-out folders (the note
// nested-repositories), which later passes keep despite the rules.
std::vector<std::string> read_nested_repositories(const keys::Keys& keys,
                                                  const std::filesystem::path& state_folder);

}  // namespace ferrolune::daemon
