// ASCII letter case, whatever the locale: protocol names (HTTP headers,
// signed header lists) and the names of other tools' files compare this way.
// Bytes outside A-Z are left as they are. Pure functions; thread-safe.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace ferrolune::ascii {

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `s` with A-Z lower-cased.
inline std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Every byte below 0x80: text that needs no Unicode work.
inline bool is_pure(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace ferrolune::ascii
