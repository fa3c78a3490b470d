#include "base/visible.h"

#include <utf8proc.h>

#include <fmt/format.h>

#include "base/utf8.h"

namespace ferrolune::visible {
namespace {

// Characters that a terminal acts on, or that make the shown text read as
// something other than what it is.
bool hidden(int32_t code) {
  switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_CC:  // C0, DEL and C1 controls: escape sequences
    case UTF8PROC_CATEGORY_CF:  // bidirectional overrides, zero-width characters
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

std::string escape(int32_t code) {
  switch (code) {
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\\':
      return "\\\\";
    default:
      return fmt::format("\\u{{{:x}}}", code);
  }
}

}  // namespace

std::string escaped(std::string_view text, size_t most) {
  auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++count) {
    if (count == most) {
      out += kCutMark;
      break;
    }
    size_t length = utf8::sequence(bytes + at, text.size() - at);
    if (length == 0) {
      out += fmt::format("\\x{:02x}", bytes[at]);
      ++at;
      continue;
    }
    utf8proc_int32_t code = 0;
    utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(length), &code);
    if (code == '\\' || hidden(code)) {
      out += escape(code);
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace ferrolune::visible
