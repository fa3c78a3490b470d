// What a pass will take, as `init` and `recover` tell the person once the
// backup is theirs: every folder a pass starts from, and, unless the
// settings name their folders alone (`only_sources`), that the disks of this
// computer's own mounted in the user's drive folders are taken too, those
// mounted later included. Then how to change it: a folder added to the
// settings widens what's protected and is taken at once, while one taken
// out (or those disks left out) waits for the person to accept it.
//
// Pure but for what `mounts` lists and the folders it looks at; main thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/records/settings.h"
#include "core/state/views.h"

namespace ferrolune::main {

// "It protects:", one root a line, then the lines on those disks (their
// folders, `drive_folders`, joined by " or "; none without such folders) and
// on changing `file`.
std::string protected_text(const config::Config& settings, const config::Mounts& mounts,
                           const std::vector<std::filesystem::path>& drive_folders,
                           const std::filesystem::path& file);

// The same for this computer and this user's settings file.
Result<std::string> protected_text(const config::Config& settings);

}  // namespace ferrolune::main
