// Name keys that ignore case and Unicode normalisation, and the composed
// form of a name.
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "core/select/gitindex.h"

namespace ferrolune::gitindex {
namespace {

// utf8proc's full case folding carries the multi-character mappings of the
// special-casing data (ß to "ss", ﬁ to "fi", ᾳ to "αι"); for these it equals
// the lower case of the full upper-case mapping. Two characters fold to more
// than one character without upper-casing to more than one: İ (its
// upper case is itself) and ẞ (likewise); they keep the simple mappings.
constexpr utf8proc_int32_t kCapitalIWithDot = 0x0130;
constexpr utf8proc_int32_t kCapitalSharpS = 0x1E9E;

// Appends the lower case of the upper-case mapping of `c`.
void append_case_key(utf8proc_int32_t c, std::vector<utf8proc_int32_t>& out) {
  if (c != kCapitalIWithDot && c != kCapitalSharpS) {
    utf8proc_int32_t folded[8];
    int last_class = 0;
    utf8proc_ssize_t n = utf8proc_decompose_char(c, folded, 8, UTF8PROC_CASEFOLD, &last_class);
    if (n > 1 && n <= 8) {
      out.insert(out.end(), folded, folded + n);
      return;
    }
  }
  out.push_back(utf8proc_tolower(utf8proc_toupper(c)));
}

struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// `text` (valid UTF-8, possibly holding NUL) through utf8proc with
// `options`; the text unchanged if utf8proc refuses it.
std::string mapped_by(const std::string& text, int options) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &out,
                   static_cast<utf8proc_option_t>(options));
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(out);
  if (n < 0 || !out) return text;
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

}  // namespace

std::string same_name(std::string_view name) {
  if (ascii::is_pure(name)) return ascii::lowered(name);
  if (!utf8::valid(name)) return std::string(name);
  std::vector<utf8proc_int32_t> mapped;
  mapped.reserve(name.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  for (size_t at = 0; at < name.size();) {
    utf8proc_int32_t c;
    utf8proc_ssize_t n = utf8proc_iterate(p + at, static_cast<utf8proc_ssize_t>(name.size() - at), &c);
    if (n <= 0) return std::string(name);  // not reached: the name is valid
    append_case_key(c, mapped);
    at += static_cast<size_t>(n);
  }
  std::string text;
  for (utf8proc_int32_t c : mapped) utf8::append(text, static_cast<char32_t>(c));
  // Canonical decomposition (Hangul included), combining marks put in
  // canonical order.
  return mapped_by(text, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
}

std::string composed(std::string_view name) {
  if (ascii::is_pure(name) || !utf8::valid(name)) return std::string(name);
  return mapped_by(std::string(name), UTF8PROC_STABLE | UTF8PROC_COMPOSE);
}

}  // namespace ferrolune::gitindex
