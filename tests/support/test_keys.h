// One master key the tests share, so that what one test seals another can
// open, and the text every failure to open shows.
#pragma once

#include <string_view>

#include "core/crypto/keys.h"

namespace ferrolune::testing {

inline constexpr std::string_view kMasterHex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

inline const keys::Keys& fixed_keys() {
  static const keys::Keys k = keys::Keys::from_master_hex(kMasterHex).value();
  return k;
}

// What opening a sealed object under the wrong key, or a damaged one, says.
inline constexpr const char* kDecryption = "decryption failed: wrong key or corrupted data";

}  // namespace ferrolune::testing
