// SHA-256 and HMAC-SHA-256, over OpenSSL.
//
// Used where a standard asks for them (request signing, upload checksums);
// the repository's own hashing is BLAKE3. Pure functions; thread-safe. The
// library fails only when it cannot allocate, which these functions report by
// throwing std::bad_alloc, as a panic.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace ferrolune::sha256 {

using Digest = std::array<uint8_t, 32>;

Digest digest(ByteView data);
Digest hmac(ByteView key, ByteView data);

}  // namespace ferrolune::sha256
