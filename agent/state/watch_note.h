// What the status says of the change watcher's reach. Past the user's watch
// limit some folders get no watch, and changes there are found only by the
// worker's looks through everything: a line says how many folders are
// watched, the limit, how those changes are found and how to raise the
// limit so that every folder is watched. With no watcher at all (the user's
// programs hold every inotify instance Linux allows), the line says that no
// folder is watched, the limit on instances and how to raise that one.
//
// A pure rule over copied inputs; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/records/status.h"

namespace ferrolune::daemon {

// The least limit the line suggests: ample for a home of some hundreds of
// thousands of folders, and a watch costs the kernel memory only once used.
inline constexpr uint64_t kSuggestedWatches = 524'288;

// The least limit on inotify instances the line suggests when none was
// left for the watcher: room for many programs beside Ferrolune, and an
// instance costs the kernel memory only once made.
inline constexpr uint64_t kSuggestedInstances = 1'024;

struct WatchView {
  size_t watched = 0;
  bool unwatched = false;
  std::optional<uint64_t> limit;  // none when it can't be told
  bool watcher = true;            // false: none could be made, so no folder is watched
  std::optional<uint64_t> instance_limit = std::nullopt;  // none when it can't be told
};

// The limit the line suggests: kSuggestedWatches, or twice the limit in
// force when that is already as high.
uint64_t suggested_watches(std::optional<uint64_t> limit);

// The reply's `watch`, with its note only while folders are unwatched.
records::WatchShown watch_shown(const WatchView& view);

}  // namespace ferrolune::daemon
