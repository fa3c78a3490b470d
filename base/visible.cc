/*
 * Writes text with backslash escapes for what should not reach a terminal raw, reads such text
 * back, and shortens long paths. `escaped` walks one UTF-8 sequence at a time, and `read_escape`
 * undoes each form it writes, so a form added to one needs its counterpart in the other.
 * `short_path` counts characters and escapes nothing; run on text that is already escaped, it
 * could cut through the middle of an escape.
 */
#include "base/visible.h"

#include <utf8proc.h>

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"

namespace ferrolune::visible {
namespace {

// Characters that a terminal acts on, or that make the shown text read as
// something other than what it is.
bool hidden(int32_t code) {
  // Spaces are in category ZS, which is not listed here, so they pass unchanged.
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

// One hexadecimal number of at most `most` digits at the start of `text`,
// with how many digits it took; none without a digit.
std::optional<std::pair<uint32_t, size_t>> hex_number(std::string_view text, size_t most) {
  // The callers allow at most 6 digits, so the value stays below 2^24 and can't overflow.
  uint32_t value = 0;
  size_t used = 0;
  while (used < text.size() && used < most) {
    const int digit = hex::digit_value(text[used]);
    if (digit < 0) break;
    value = value * 16 + static_cast<uint32_t>(digit);
    ++used;
  }
  if (used == 0) return std::nullopt;
  return std::pair(value, used);
}

// The escape at the start of `text` (just after its backslash): what it
// stands for and how many characters it took.
std::optional<std::pair<std::string, size_t>> read_escape(std::string_view text) {
  if (text.empty()) return std::nullopt;
  switch (text[0]) {
    case 't':
      return std::pair(std::string("\t"), size_t{1});
    case 'n':
      return std::pair(std::string("\n"), size_t{1});
    case 'r':
      return std::pair(std::string("\r"), size_t{1});
    case '\\':
      return std::pair(std::string("\\"), size_t{1});
    case 'x': {
      auto byte = hex_number(text.substr(1), 2);
      // Exactly two digits are required, since `escaped` pads to two; the 3 below counts the x and
      // both digits.
      if (!byte || byte->second != 2) return std::nullopt;
      return std::pair(std::string(1, static_cast<char>(byte->first)), size_t{3});
    }
    case 'u': {
      if (text.size() < 2 || text[1] != '{') return std::nullopt;
      auto code = hex_number(text.substr(2), 6);
      // Index of the closing brace, past the u, the opening brace and the digits: for u{1b} it is
      // 4, and 5 characters are taken.
      const size_t close = 2 + (code ? code->second : 0);
      if (!code || close >= text.size() || text[close] != '}') return std::nullopt;
      if (!utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(code->first))) {
        return std::nullopt;
      }
      std::string out(4, '\0');
      const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code->first),
                                               reinterpret_cast<utf8proc_uint8_t*>(out.data()));
      out.resize(static_cast<size_t>(length));
      return std::pair(std::move(out), close + 1);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string escaped(std::string_view text, size_t most) {
  auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++count) {
    // Tested only while text remains, so a text of exactly `most` characters gets no mark. With
    // `most` 3, "abcd" gives "abc...".
    if (count == most) {
      out += kCutMark;
      break;
    }
    size_t length = utf8::sequence(bytes + at, text.size() - at);
    if (length == 0) {
      // Bad bytes are written one at a time, not as a group, so that `unescaped` can restore each
      // of them.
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

std::optional<std::string> unescaped(std::string_view shown) {
  std::string out;
  for (size_t at = 0; at < shown.size();) {
    const size_t mark = shown.find('\\', at);
    out.append(shown.substr(at, mark == std::string_view::npos ? mark : mark - at));
    if (mark == std::string_view::npos) break;
    auto escape = read_escape(shown.substr(mark + 1));
    if (!escape) return std::nullopt;
    out += escape->first;
    // Continues after the whole escape, so a backslash that came out of a doubled one is not read
    // again as the start of another.
    at = mark + 1 + escape->second;
  }
  return out;
}

std::optional<std::string> other_reading(std::string_view typed) {
  std::optional<std::string> shown_as = unescaped(typed);
  // Each escape is longer than what it stands for, so an equal result means there was none.
  if (!shown_as || *shown_as == typed) return std::nullopt;
  return shown_as;
}

std::string short_path(std::string_view path, size_t most) {
  auto* bytes = reinterpret_cast<const unsigned char*>(path.data());
  std::vector<size_t> starts;  // where each character starts
  for (size_t at = 0; at < path.size();) {
    starts.push_back(at);
    at += std::max<size_t>(1, utf8::sequence(bytes + at, path.size() - at));
  }
  if (starts.size() <= most) return std::string(path);
  if (most == 0) return {};
  // One character is kept back for the mark: `most` 100 gives a head of 39 and a tail of 60.
  const size_t head = (most - 1) * 2 / 5;
  const size_t tail = most - 1 - head;
  // The tail is 0 only when `most` is 1; indexing `starts` would then run past its end, and the
  // mark alone is returned.
  const size_t tail_at = tail == 0 ? path.size() : starts[starts.size() - tail];
  return std::string(path.substr(0, starts[head])) + std::string(kMiddleMark) +
         std::string(path.substr(tail_at));
}

std::string with_short_path(std::string_view text, std::string_view path, size_t most) {
  std::string out(text);
  const std::string shown = short_path(path, most);
  // An empty path would match at every position and the loop would never end.
  if (path.empty() || shown == path) return out;
  // The search resumes after the inserted short form, so replaced text is not matched again.
  for (size_t at = out.find(path); at != std::string::npos; at = out.find(path, at + shown.size())) {
    out.replace(at, path.size(), shown);
  }
  return out;
}

}  // namespace ferrolune::visible
