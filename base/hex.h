// Hexadecimal text: written in lower case, read in either case.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace ferrolune::hex {

std::string encode(ByteView bytes);
std::string encode_upper(ByteView bytes);

// Fails with "Odd number of digits" or "Invalid character {c:?} at position {i}".
Result<Bytes> decode(std::string_view text);

// Decodes exactly 16 bytes (32 digits), or none.
std::optional<Id16> decode_id(std::string_view text);

}  // namespace ferrolune::hex
