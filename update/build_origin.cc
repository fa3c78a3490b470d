/*
 * Puts the origin in parentheses after the version, as in "1.2 (commit 1a2b3c4)".
 */
#include "update/build_origin.h"

#include <fmt/format.h>

namespace ferrolune::update {

std::string version_with_origin(std::string_view version, std::string_view origin) {
  return fmt::format("{} ({})", version, origin);
}

}  // namespace ferrolune::update
