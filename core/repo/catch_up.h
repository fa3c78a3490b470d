// Catching up with storage: what this computer has seen that storage no
// longer lists.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "core/store/store.h"

namespace ferrolune::repo {

// The names in `seen` that are not the last part of any listed key.
std::vector<std::string> gone_from(const std::vector<store::ObjectInfo>& listing,
                                   const std::unordered_set<std::string>& seen);

}  // namespace ferrolune::repo
