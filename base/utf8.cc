/*
 * Checks, repairs and writes UTF-8. `valid` and `lossy` walk the bytes with the header's scanner
 * and move on by at least one byte each step, so they end on any input.
 */
#include "base/utf8.h"

namespace ferrolune::utf8 {
namespace {

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool valid(std::string_view s) {
  const unsigned char* p = bytes_of(s);
  for (size_t i = 0; i < s.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = sequence(p + i, s.size() - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const unsigned char* p = bytes_of(s);
  for (size_t i = 0; i < s.size();) {
    int r = scan(p + i, s.size() - i);
    if (r > 0) {
      out.append(s.substr(i, static_cast<size_t>(r)));
      i += static_cast<size_t>(r);
    } else {
      // One mark stands for all -r bytes: E2 82 41 scans as -2, so the output is a single U+FFFD,
      // and the walk goes on at 41, the letter A.
      out.append(kReplacement);
      i += static_cast<size_t>(-r);
    }
  }
  return out;
}

void append(std::string& out, char32_t code_point) {
  char32_t c = code_point;
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    out.append(kReplacement);
    return;
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The lead byte takes the bits above the low six: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the
    // bytes C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace ferrolune::utf8
