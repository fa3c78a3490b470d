#include "base/unicode.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace ferrolune::unicode {
namespace {

// One character of `text` from `at`: its code point (or -1 for a byte that
// is not valid UTF-8) and its length in bytes (at least 1).
struct Char {
  int32_t code;
  size_t length;
};

Char char_at(std::string_view text, size_t at) {
  utf8proc_int32_t code = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                            static_cast<utf8proc_ssize_t>(text.size() - at), &code);
  if (n <= 0) return {-1, 1};
  return {code, static_cast<size_t>(n)};
}

bool space_at(std::string_view text, size_t at, size_t* length) {
  Char c = char_at(text, at);
  *length = c.length;
  return c.code >= 0 && is_white_space(static_cast<char32_t>(c.code));
}

// Full upper case of one character: where the case folding of a character
// is several characters (ß to "ss", ﬁ to "fi", ᾳ to "αι"), its full upper
// case is theirs, one by one. İ and ẞ fold to several characters but are
// upper case already.
void append_upper(utf8proc_int32_t c, std::string& out) {
  constexpr utf8proc_int32_t kCapitalIWithDot = 0x0130;
  constexpr utf8proc_int32_t kCapitalSharpS = 0x1E9E;
  constexpr utf8proc_ssize_t kRoom = 8;
  if (c != kCapitalIWithDot && c != kCapitalSharpS) {
    utf8proc_int32_t folded[kRoom];
    int last_class = 0;
    utf8proc_ssize_t n = utf8proc_decompose_char(c, folded, kRoom, UTF8PROC_CASEFOLD, &last_class);
    if (n > 1 && n <= kRoom) {
      for (utf8proc_ssize_t i = 0; i < n; ++i) {
        utf8::append(out, static_cast<char32_t>(utf8proc_toupper(folded[i])));
      }
      return;
    }
  }
  utf8::append(out, static_cast<char32_t>(utf8proc_toupper(c)));
}

}  // namespace

bool is_white_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85) return true;
  if (c < 0xa0 || c > 0x10ffff) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  if (c > 0x10ffff) return false;
  // Circled and squared Latin letters are symbols by category, letters by property.
  if ((c >= 0x24b6 && c <= 0x24e9) || (c >= 0x1f130 && c <= 0x1f149) ||
      (c >= 0x1f150 && c <= 0x1f169) || (c >= 0x1f170 && c <= 0x1f189)) {
    return true;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t at = 0; at < text.size();) {
    size_t length;
    if (!space_at(text, at, &length)) {
      if (begin == text.size()) begin = at;
      end = at + length;
    }
    at += length;
  }
  if (end == 0) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t length;
    if (space_at(text, at, &length)) {
      if (at > start) words.push_back(text.substr(start, at - start));
      start = at + length;
    }
    at += length;
  }
  if (at > start) words.push_back(text.substr(start, at - start));
  return words;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    Char c = char_at(text, at);
    if (c.code < 0) {
      out += text[at];
    } else {
      utf8::append(out, static_cast<char32_t>(utf8proc_tolower(c.code)));
    }
    at += c.length;
  }
  return out;
}

std::string capitalise(std::string_view text) {
  if (text.empty()) return {};
  utf8proc_int32_t c = -1;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                        static_cast<utf8proc_ssize_t>(text.size()), &c);
  if (n <= 0 || c < 0) return std::string(text);
  std::string out;
  append_upper(c, out);
  out.append(text.substr(static_cast<size_t>(n)));
  return out;
}

}  // namespace ferrolune::unicode
