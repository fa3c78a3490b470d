/*
 * Turns a tier into its stored name and a stored byte back into a tier, giving none above 2.
 */
#include "base/tier.h"

namespace ferrolune::pack {

std::string_view tier_name(Tier t) {
  switch (t) {
    case Tier::Meta:
      return "meta";
    case Tier::Hot:
      return "hot";
    case Tier::Cold:
      return "cold";
  }
  return "meta";
}

std::optional<Tier> tier_from_byte(uint8_t b) {
  if (b > 2) return std::nullopt;
  return static_cast<Tier>(b);
}

}  // namespace ferrolune::pack
