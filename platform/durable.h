// Durable writes on Linux: what the design calls a full sync.
//
// A file is made durable with fsync; a rename or a new entry is made durable
// by syncing the folder that holds it. Thread-safe.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace ferrolune::platform {

// Flushes an open file's data and metadata to stable storage, retried while
// a signal interrupts it.
Result<void> sync_fd(int fd);
// Opens and syncs a file by path.
Result<void> sync_file(const std::filesystem::path& file);
// Syncs a folder, so that entries created, renamed or removed in it last.
Result<void> sync_folder(const std::filesystem::path& folder);

}  // namespace ferrolune::platform
