/*
 * Puts a count before the noun form that `agree` picks.
 */
#include "base/plural.h"

#include <fmt/format.h>

namespace ferrolune::plural {

std::string count(uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, agree(n, one, many));
}

// The result views the caller's text and must not outlive it.
std::string_view agree(uint64_t n, std::string_view one, std::string_view many) {
  return n == 1 ? one : many;
}

}  // namespace ferrolune::plural
