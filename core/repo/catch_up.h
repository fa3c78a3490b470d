// Catching up with storage: what this computer has seen that storage no
// longer lists, and the small text forms the catch-up keeps.
//
// Pure functions; thread-safe.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/store/store.h"

namespace ferrolune::repo {

// The names in `seen` that are not the last part of any listed key.
std::vector<std::string> gone_from(const std::vector<store::ObjectInfo>& listing,
                                   const std::unordered_set<std::string>& seen);

// A key's part after its last "/" (the whole key when it has none).
std::string_view segment_name(std::string_view key);

// The vanished-segments note's text: the names in ascending byte order,
// joined by "\n", with none after the last.
std::string join_names(const std::set<std::string>& names);

}  // namespace ferrolune::repo
