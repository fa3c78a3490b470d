/*
 * Turns base64 text into bytes and back, with both directions drawing on one alphabet string. The
 * decoder passes six-bit values through a small accumulator and stops at the first fault; the
 * encoder takes three bytes at a time and pads what is left.
 */
#include "base/base64.h"

#include <array>

#include "base/unicode.h"

namespace ferrolune::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kNotBase64 = -1;

// Covers all 256 byte values, so any character cast to uint8_t is a valid index. '=' has no value
// here, which is how padding before the end gets refused.
constexpr std::array<int8_t, 256> make_values() {
  std::array<int8_t, 256> values{};
  values.fill(kNotBase64);
  for (int i = 0; i < 64; ++i) values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> kValues = make_values();

std::unexpected<Error> not_base64() { return fail("that isn't base64"); }

}  // namespace

Result<Bytes> from_base64(std::string_view text) {
  text = unicode::trim_white_space(text);
  if (text.empty() || text.size() % 4 != 0) return not_base64();
  size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) return not_base64();
  std::string_view digits = text.substr(0, text.size() - pad);

  Bytes out;
  out.reserve(digits.size() * 3 / 4);
  uint32_t bits = 0;
  int held = 0;
  for (char c : digits) {
    int8_t v = kValues[static_cast<uint8_t>(c)];
    if (v == kNotBase64) return not_base64();
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      // For "TQ==" the values 19 and 16 make 1232 with 12 bits held: 1232 >> 4 is 77, and the low
      // four bits left are 0. "TR==" would leave 1 and be refused.
      out.push_back(static_cast<uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  // Left-over bits must be zero, so no two texts decode to the same bytes.
  if (bits != 0) return not_base64();
  return out;
}

std::string to_base64(ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits, which the decoder insists on.
    uint32_t v = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace ferrolune::base64
