#include "update/maker.h"

#include <algorithm>

#include "base/hex.h"

namespace ferrolune::codesign {

const Maker& built_in_maker() {
  static const Maker maker = [] {
    Maker m{.team_id = FERROLUNE_MAKER_TEAM_ID};
    // A key that does not decode stays all zeros, which verifies nothing.
    if (auto key = hex::decode(FERROLUNE_MAKER_KEY); key && key->size() == m.key.size()) {
      std::ranges::copy(*key, m.key.begin());
    }
    return m;
  }();
  return maker;
}

bool team_id_is_well_formed(std::string_view team_id) {
  return team_id.size() == 10 && std::ranges::all_of(team_id, [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

}  // namespace ferrolune::codesign
