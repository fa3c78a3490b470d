#include "core/utf8.h"

#include <cstdint>

namespace ferrolune::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many continuation bytes a lead byte wants, and the range allowed for
// the first of them (which rules out overlong forms and surrogates).
struct Lead {
  int more = -1;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
};

Lead lead_of(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {1};
  if (b == 0xE0) return {2, 0xA0};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2};
  if (b == 0xF0) return {3, 0x90};
  if (b >= 0xF1 && b <= 0xF3) return {3};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

}  // namespace

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      out += s[i++];
      continue;
    }
    Lead lead = lead_of(b);
    size_t j = i + 1;
    bool whole = lead.more > 0;
    for (int k = 0; whole && k < lead.more; ++k, ++j) {
      uint8_t lo = k == 0 ? lead.lo : 0x80;
      uint8_t hi = k == 0 ? lead.hi : 0xBF;
      whole = j < s.size() && static_cast<uint8_t>(s[j]) >= lo && static_cast<uint8_t>(s[j]) <= hi;
      if (!whole) break;
    }
    if (whole) {
      out.append(s.substr(i, j - i));
    } else {
      out.append(kReplacement);
    }
    i = j;
  }
  return out;
}

}  // namespace ferrolune::utf8
