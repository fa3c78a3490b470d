// UTF-8: checking it, turning bytes that should be UTF-8 (file names,
// interface names, note files) into text, and writing a code point.
//
// Well-formed means no overlong forms, no surrogates and nothing past
// U+10FFFF. `lossy` replaces each maximal ill-formed subpart with U+FFFD, so
// valid text passes unchanged and the result is always valid.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrolune::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// At `p` (`n` > 0 bytes left): the length of the well-formed sequence that
// starts there or, negated, the length of its longest ill-formed start (the
// bytes one U+FFFD stands for). Inline: the JSON writer calls it per
// character.
inline int scan(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // no overlong forms
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < len; ++i) {
    if (static_cast<size_t>(i) >= n) return -i;
    bool fits = i == 1 ? p[1] >= lo && p[1] <= hi : (p[i] & 0xC0) == 0x80;
    if (!fits) return -i;
  }
  return len;
}

// The length of the well-formed sequence at `p`, or 0 when none starts there.
inline size_t sequence(const unsigned char* p, size_t n) {
  int r = scan(p, n);
  return r > 0 ? static_cast<size_t>(r) : 0;
}

bool valid(std::string_view s);
std::string lossy(std::string_view s);

// Appends the UTF-8 form of `code_point` (one to four bytes). One that names
// no character (a surrogate, or past U+10FFFF) is appended as U+FFFD, so
// that `out` never receives bytes that `valid` would refuse.
void append(std::string& out, char32_t code_point);

}  // namespace ferrolune::utf8
