// The key set every sealed-object fuzz target opens with; the seed corpora
// were sealed under it, so changing it turns them into plain garbage.
#pragma once

#include "core/crypto/keys.h"

namespace ferrolune::fuzz {

inline const keys::Keys& fixed_keys() {
  static const auto k = keys::Keys::from_master_hex(
                            "66757a7a696e67206b65792073657420666f72207365616c6564206f70656e73")
                            .value();
  return k;
}

}  // namespace ferrolune::fuzz
