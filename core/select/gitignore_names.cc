#include "core/select/gitignore_names.h"

#include <utf8proc.h>

#include <cstdlib>

#include "base/utf8.h"

namespace ferrolune::gitindex {
namespace {

bool pure_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `text` through utf8proc with `options`; `text` itself when utf8proc
// refuses it (it never should: callers pass valid UTF-8 only).
std::string mapped(std::string_view text, int options) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &out,
                                    static_cast<utf8proc_option_t>(options));
  if (n < 0) return std::string(text);
  std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  std::free(out);
  return result;
}

}  // namespace

std::string same_name(std::string_view name) {
  if (pure_ascii(name)) return lower_ascii(name);
  if (!utf8::valid(name)) return std::string(name);
  // Upper-casing first makes characters with no lower-case pair of their
  // own (the dotless i, the long s) meet their partners; full case folding
  // then lowers them, ß included, which becomes "ss" as STRASSE does.
  std::string upper;
  upper.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    utf8proc_int32_t code = 0;
    utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(name.data() + at),
                                          static_cast<utf8proc_ssize_t>(name.size() - at), &code);
    if (n <= 0) return std::string(name);
    utf8::append(upper, static_cast<char32_t>(utf8proc_toupper(code)));
    at += static_cast<size_t>(n);
  }
  return mapped(upper, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD);
}

std::string composed(std::string_view name) {
  if (pure_ascii(name) || !utf8::valid(name)) return std::string(name);
  return mapped(name, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
}

}  // namespace ferrolune::gitindex
