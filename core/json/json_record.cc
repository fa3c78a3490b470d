/*
 * Composes the type names that error texts expect, putting "::" in only when an owner is set.
 */
#include "core/json/json_record.h"

namespace ferrolune::json {

std::string Expect::text() const {
  if (owner.empty()) return fmt::format("{}{}", prefix, name);
  return fmt::format("{}{}::{}", prefix, owner, name);
}

std::string Expect::with_elements(size_t n) const {
  return fmt::format("{} with {} elements", text(), n);
}

}  // namespace ferrolune::json
