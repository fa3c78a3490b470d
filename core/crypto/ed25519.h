// Ed25519 signature checks (no prehash), over OpenSSL.
//
// Any failure of OpenSSL, and a signature of the wrong length, counts as a
// signature that does not hold. Thread-safe: no state.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace ferrolune::ed25519 {

using PublicKey = std::array<uint8_t, 32>;
inline constexpr size_t kSignatureSize = 64;

bool verify(ByteView signature, ByteView message, const PublicKey& key);

}  // namespace ferrolune::ed25519
