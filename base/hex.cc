/*
 * Turns bytes into hex text and back; decode checks the whole text before it converts anything,
 * and decode_id builds on it for fixed-size ids.
 */
#include "base/hex.h"

namespace ferrolune::hex {
namespace {

std::string encode_with(ByteView bytes, std::string_view digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace

std::string encode(ByteView bytes) { return encode_with(bytes, kDigits); }
std::string encode_upper(ByteView bytes) { return encode_with(bytes, kUpperDigits); }

Result<Bytes> decode(std::string_view text) {
  // Characters are checked before the length, so "abx" names the 'x'.
  for (size_t i = 0; i < text.size(); ++i) {
    if (digit_value(text[i]) < 0) {
      return fail("Invalid character {:?} at position {}", text[i], i);
    }
  }
  if (text.size() % 2) return fail("Odd number of digits");
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // Both digits passed the check above, so neither value is -1. "2f" gives 2 << 4 | 15, which is
    // 47.
    out[i] = static_cast<uint8_t>(digit_value(text[2 * i]) << 4 | digit_value(text[2 * i + 1]));
  }
  return out;
}

std::optional<Id16> decode_id(std::string_view text) {
  // Exactly 32 digits decode to 16 bytes, so the copy below fills id without running past it.
  if (text.size() != 32) return std::nullopt;
  auto bytes = decode(text);
  if (!bytes) return std::nullopt;
  Id16 id{};
  std::copy(bytes->begin(), bytes->end(), id.begin());
  return id;
}

}  // namespace ferrolune::hex
