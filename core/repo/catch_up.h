// Catching up with storage: what this computer has seen that storage no
// longer lists, and the small text forms the catch-up keeps.
//
// Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/store/store.h"

namespace ferrolune::repo {

// How long a catch-up waits for other work to let go of the backup, and the
// steps in which it, an adoption and a backup held up by a prune wait.
inline constexpr std::chrono::seconds kCatchUpWait{5};
inline constexpr std::chrono::milliseconds kCatchUpStep{100};
inline constexpr std::chrono::milliseconds kAdoptStep{10};
inline constexpr std::chrono::milliseconds kPruneWaitStep{200};

// The names in `seen` that are not the last part of any listed key.
std::vector<std::string> gone_from(const std::vector<store::ObjectInfo>& listing,
                                   const std::unordered_set<std::string>& seen);

// A key's part after its last "/" (the whole key when it has none).
std::string_view segment_name(std::string_view key);

// The vanished-segments note's text: the names in ascending byte order,
// joined by "\n", with none after the last.
std::string join_names(const std::set<std::string>& names);

}  // namespace ferrolune::repo
