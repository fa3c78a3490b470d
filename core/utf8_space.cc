#include "core/utf8_space.h"

#include <utf8proc.h>

namespace ferrolune::utf8 {
namespace {

// The length in bytes of the white-space character at `i`, or 0 when the
// text there is not white space.
size_t space_at(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return is_space(b) ? 1 : 0;
  int32_t c = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &c);
  return n > 0 && is_space(static_cast<char32_t>(c)) ? static_cast<size_t>(n) : 0;
}

// The length of the (possibly invalid) character at `i`, so that words are
// never cut inside one.
size_t char_at(std::string_view s, size_t i) {
  size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0, start = 0;
  bool in_word = false;
  while (i < text.size()) {
    size_t space = space_at(text, i);
    if (space > 0) {
      if (in_word) words.push_back(text.substr(start, i - start));
      in_word = false;
      i += space;
      continue;
    }
    if (!in_word) start = i;
    in_word = true;
    i += char_at(text, i);
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

std::string_view trim_space(std::string_view text) {
  auto words = split_space(text);
  if (words.empty()) return text.substr(0, 0);
  const char* begin = words.front().data();
  const char* end = words.back().data() + words.back().size();
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

}  // namespace ferrolune::utf8
