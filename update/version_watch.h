// Noticing that the app put a new version in place of the running one.
//
// The app replaces the program's file (or the whole bundle around it); a
// running program's file is never written in place. inotify can't report
// the deletion of a file that still runs, so the folders that hold the
// watched paths are watched instead, for entries of those names made,
// removed or renamed, and for the folders themselves going.
//
// `watch_for_new_version` returns once such an event came, or at once when
// `present` already says a new version is there (it changed before the
// watch was set). It blocks without a time-out and polls nothing. A failure
// to set the watch is "can't watch {}" (the folder) over the system error;
// any other failure is "can't watch for a new version".
//
// Thread-safe: no state; each call has its own inotify instance.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <functional>
#include <span>

#include "base/error.h"

namespace ferrolune::update {

// With `at_most`, also returns once that much time passed without an event.
Result<void> watch_for_new_version(std::span<const std::filesystem::path> paths,
                                   const std::function<bool()>& present,
                                   std::optional<std::chrono::milliseconds> at_most = std::nullopt);

}  // namespace ferrolune::update
