// Who made this program: the maker's team identifier and the public key
// that signs its app bundles, both fixed when the program is built.
//
// A team identifier is 10 characters, each A-Z or 0-9. A build whose
// built-in one has another form trusts no code at all. Thread-safe:
// constants.
#pragma once

#include <string>
#include <string_view>

#include "core/crypto/ed25519.h"

namespace ferrolune::codesign {

struct Maker {
  std::string team_id;
  ed25519::PublicKey key{};
};

// The maker built into this program.
const Maker& built_in_maker();

bool team_id_is_well_formed(std::string_view team_id);

}  // namespace ferrolune::codesign
