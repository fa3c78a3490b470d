// Copying a folder tree whole: for keeping a copy of the app to go back to.
//
// `copy_tree` makes `to` (which must not exist) as a copy of the folder
// `from`: folders, regular files and symbolic links, with their permission
// bits; links are copied as links, never followed. Each file is cloned with
// FICLONE where the file system shares blocks and copied with
// copy_file_range where it can't; every file and folder is synced, since a
// copy may be put in place of the installed app. Anything that is neither
// a file, a folder nor a link fails the copy. A failure leaves what was
// copied so far; the caller removes it.
//
// Thread-safe: no state.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace ferrolune::platform {

Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ferrolune::platform
