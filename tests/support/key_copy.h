// A second key set equal to the first: a handle takes its keys by value, and
// tests and benchmarks keep theirs to seal and check with. Header-only.
#pragma once

#include "base/hex.h"
#include "core/crypto/keys.h"

namespace ferrolune::testing {

inline keys::Keys copy_of(const keys::Keys& k) {
  return keys::Keys::from_master_hex(hex::encode(k.master())).value();
}

}  // namespace ferrolune::testing
