// The temporary names a restore writes files under before renaming them into
// place: "." then 32 lower-case hex digits then ".ferrolune", 43 bytes. File
// selection never backs such a file up; a restore finds its own leftovers by
// the same test.
//
// Pure function; thread-safe.
#pragma once

#include <string_view>

namespace ferrolune::restore {

inline constexpr std::string_view kLeftoverSuffix = ".ferrolune";
inline constexpr size_t kLeftoverNameSize = 43;
// The names as a person is told of them.
inline constexpr std::string_view kLeftoverPattern = ".<32 hex digits>.ferrolune";

inline bool is_leftover_name(std::string_view name) {
  if (name.size() != kLeftoverNameSize || !name.starts_with('.') || !name.ends_with(kLeftoverSuffix)) {
    return false;
  }
  for (char c : name.substr(1, 32)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace ferrolune::restore
