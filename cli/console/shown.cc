/*
 * Escapes typed text through visible::escaped, with kShownLength as the limit.
 */
#include "cli/console/shown.h"

namespace ferrolune::cli {

std::string shown(std::string_view typed) { return visible::escaped(typed, kShownLength); }

}  // namespace ferrolune::cli
