// Folder listing and careful removal.
//
// Contract:
//   list_names      the names in a folder as the system gives them ("." and
//                   ".." left out); fails naming the folder.
//   names_or_none   the same, or no names when the folder cannot be listed.
//   allocated_bytes bytes on disk of one entry (allocated 512-byte blocks,
//                   links not followed); 0 when it cannot be examined.
//   device_of       the device of an entry, or none when it cannot be
//                   examined.
//   remove_tree     removes an entry with everything in it, best effort:
//                   links are removed, never followed, and nothing on another
//                   device than `device` (a volume mounted inside) is entered
//                   or removed, so a mounted snapshot or a link's target
//                   never goes with it.
//   remove_whole    remove_tree on the entry's own device; nothing when the
//                   entry is missing.
//   exchange        swaps two entries of one file system in one step
//                   (renameat2 with RENAME_EXCHANGE): at every moment each
//                   path holds one of the two whole, never neither.
//
// Thread-safety: no state of their own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace ferrolune::platform {

Result<std::vector<std::string>> list_names(const std::filesystem::path& folder);
std::vector<std::string> names_or_none(const std::filesystem::path& folder);

uint64_t allocated_bytes(const std::filesystem::path& entry);
std::optional<dev_t> device_of(const std::filesystem::path& entry);

void remove_tree(const std::filesystem::path& entry, dev_t device);
void remove_whole(const std::filesystem::path& entry);

Result<void> exchange(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ferrolune::platform
