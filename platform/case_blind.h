// Whether a folder's file system takes names that differ only by case for
// the same name: the file systems that always do (FAT, exFAT, NTFS, SMB),
// and ext4 or f2fs folders with the casefold flag.
//
// The answer is for the nearest existing folder at or above the path, so it
// can be asked before a destination is made. Anything that cannot be asked
// (no existing folder, a failing call) answers false: the system's usual
// rule. No state; thread-safe.
#pragma once

#include <filesystem>

namespace ferrolune::platform {

bool case_blind(const std::filesystem::path& path);

}  // namespace ferrolune::platform
