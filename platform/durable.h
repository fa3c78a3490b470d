// Durable writes: a full sync, and replacing a file whole.
//
// A file is made durable with fsync; a rename or a new entry is made durable
// by syncing the folder that holds it. Thread-safe; two writers of one file
// must serialise themselves, since they would share its temporary.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "base/error.h"

namespace ferrolune::platform {

// Flushes an open file's data and metadata to stable storage, retried while
// a signal interrupts it; a failure names `file` when given.
Result<void> sync_fd(int fd, const std::filesystem::path& file = {});
// Opens and syncs a file by path.
Result<void> sync_file(const std::filesystem::path& file);
// Syncs a folder, so that entries created, renamed or removed in it last.
Result<void> sync_folder(const std::filesystem::path& folder);

// Replaces `target` whole through `temporary` (a sibling of it): `write`
// fills the new temporary (created with `mode`), which is synced, renamed
// over `target`, and then the folder is synced (by `sync`, when given, else
// by sync_folder).
//   - A failure before the rename removes the temporary and leaves the old
//     `target` untouched.
//   - A failure of the final folder sync leaves the new file in place, but a
//     crash may still bring the old one back.
// Every failure names the path it acted on.
using FillFile = std::function<Result<void>(int fd)>;
using SyncFolder = std::function<Result<void>(const std::filesystem::path& folder)>;
Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                          mode_t mode, const FillFile& write, const SyncFolder& sync = {});

}  // namespace ferrolune::platform
