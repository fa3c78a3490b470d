// Hexadecimal text: written in lower case, read in either case.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace ferrolune::hex {

// The digits by value, for writers that place a digit or two themselves
// (escapes, percent-encoding).
inline constexpr std::string_view kDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperDigits = "0123456789ABCDEF";

// The value (0 to 15) of a hex digit in either case, or -1 for any other
// byte. Inline: text readers call it per character.
constexpr int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string encode(ByteView bytes);
std::string encode_upper(ByteView bytes);

// Fails with "Odd number of digits" or "Invalid character {c:?} at position {i}".
Result<Bytes> decode(std::string_view text);

// Decodes exactly 16 bytes (32 digits), or none.
std::optional<Id16> decode_id(std::string_view text);

}  // namespace ferrolune::hex
