#include "core/state/redactor.h"

#include <algorithm>
#include <array>

#include "base/bytes.h"
#include "base/hex.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace ferrolune::logs {
namespace {

// Separates this use of the blob-id subkey from every other; frozen, since
// the hashes in old logs and reports are only comparable under it.
constexpr std::string_view kKeyContext = "log paths";
static_assert(kKeyContext.size() == 9);

constexpr size_t kHashDigits = 12;
constexpr size_t kLongValue = 32;

// An error text after a path ends it, so that the words of the error stay
// readable: the texts of the Mac's C library, and those of glibc where its
// words differ or where file work on Linux commonly meets them.
constexpr auto kErrorEndings = std::to_array<std::string_view>({
    ": Permission denied",
    ": Operation not permitted",
    ": No such file or directory",
    ": No space left on device",
    ": Input/output error",
    ": Is a directory",
    ": Not a directory",
    ": Read-only file system",
    ": Directory not empty",
    ": File exists",
    ": Device not configured",
    ": Operation timed out",
    ": Resource busy",
    ": Too many open files",
    ": No such device or address",
    ": Connection timed out",
    ": Device or resource busy",
    ": No such device",
    ": Stale file handle",
    ": Disk quota exceeded",
    ": Too many levels of symbolic links",
    ": File name too long",
    ": Operation not supported",
});

// Words with a slash that are no path.
constexpr auto kSlashWords = std::to_array<std::string_view>({
    "i/o",
    "n/a",
    "and/or",
    "read/write",
    "input/output",
});

bool is_opener(char32_t c) {
  switch (c) {
    case '"': case '\'': case '(': case ',': case ':': case '<': case '=': case '[': case '`':
      return true;
    default:
      return false;
  }
}

bool is_closer(char32_t c) {
  switch (c) {
    case '"': case '\'': case ')': case ',': case '>': case ']': case '`':
      return true;
    default:
      return false;
  }
}

// The character that closes a path opened by `c`, or 0.
char closer_for(char c) {
  switch (c) {
    case '"': return '"';
    case '\'': return '\'';
    case '(': return ')';
    case '[': return ']';
    case '`': return '`';
    default: return 0;
  }
}

struct Char {
  char32_t code;
  size_t length;
};

// The character at `at` of valid UTF-8.
Char char_at(std::string_view s, size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(s.data() + at);
  size_t n = utf8::sequence(p, s.size() - at);
  if (n <= 1) return {p[0], 1};
  char32_t code = p[0] & (0x7f >> n);
  for (size_t i = 1; i < n; ++i) code = (code << 6) | (p[i] & 0x3f);
  return {code, n};
}

bool is_url_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool is_long_value_char(char c) {
  return is_url_scheme_char(c) || c == '/' || c == '=' || c == '_';
}

// The token at the start of `rest`: up to white space or a closer.
std::string_view token_of(std::string_view rest) {
  size_t at = 0;
  while (at < rest.size()) {
    Char c = char_at(rest, at);
    if (unicode::is_white_space(c.code) || is_closer(c.code)) break;
    at += c.length;
  }
  return rest.substr(0, at);
}

bool is_web_address(std::string_view token) {
  size_t mark = token.find("://");
  if (mark == std::string_view::npos || mark == 0) return false;
  return std::ranges::all_of(token.substr(0, mark), is_url_scheme_char);
}

bool has_letter(std::string_view token) {
  for (size_t at = 0; at < token.size();) {
    Char c = char_at(token, at);
    if (unicode::is_alphabetic(c.code)) return true;
    at += c.length;
  }
  return false;
}

bool is_slash_word(std::string_view token) {
  while (!token.empty() && std::string_view(",.:;").find(token.back()) != std::string_view::npos) {
    token.remove_suffix(1);
  }
  // Full lower-casing turns a capital dotted I into "i" and a combining dot,
  // which spells none of the words; the simple mapping below would give "i".
  if (token.find("\xC4\xB0") != std::string_view::npos) return false;
  std::string lower = unicode::to_lower(token);
  return std::ranges::find(kSlashWords, lower) != kSlashWords.end();
}

bool is_path_by_content(std::string_view token) {
  return token.find('/') != std::string_view::npos && has_letter(token) && !is_slash_word(token);
}

bool is_path_by_beginning(std::string_view rest) {
  if (rest.starts_with("~/")) return true;
  if (!rest.starts_with('/') || rest.size() < 2) return false;
  return !unicode::is_white_space(char_at(rest, 1).code);
}

bool is_email(std::string_view token) {
  size_t at = token.find('@');
  return at != std::string_view::npos && at > 0 &&
         token.find('.', at + 1) != std::string_view::npos;
}

bool is_long_value(std::string_view token) {
  return token.size() >= kLongValue && std::ranges::all_of(token, is_long_value_char);
}

// The first `closer` in `line` that can close a quoted path: one at the end
// of the line or before a blank or punctuation. A quote inside a name, as
// in "Anna's Photos", goes on with the name: closing the path there would
// write the rest of the name in clear.
size_t closing(std::string_view line, char closer) {
  for (size_t at = line.find(closer); at != std::string_view::npos;
       at = line.find(closer, at + 1)) {
    if (at + 1 == line.size()) return at;
    char next = line[at + 1];
    if (next == ' ' || next == '\t' || next == '\r' ||
        std::string_view(":;,.!?)]}>\"'`").find(next) != std::string_view::npos) {
      return at;
    }
  }
  return std::string_view::npos;
}

// How long the path at the start of `rest` is; `opened_by` is the character
// before its token, or 0 at the start of the text.
size_t path_length(std::string_view rest, char opened_by) {
  std::string_view line = rest.substr(0, rest.find('\n'));
  size_t end = line.size();
  for (std::string_view ending : kErrorEndings) end = std::min(end, line.find(ending));
  if (char closer = closer_for(opened_by)) end = std::min(end, closing(line, closer));
  return end;
}

enum class Found { Nothing, Path, WebAddress, Email, LongValue };

// What the token start at `rest`, whose token is `token`, holds; the rules
// apply in this order.
Found judge(std::string_view rest, std::string_view token) {
  if (is_path_by_beginning(rest)) return Found::Path;
  if (is_web_address(token)) return Found::WebAddress;
  if (is_path_by_content(token)) return Found::Path;
  if (is_email(token)) return Found::Email;
  if (is_long_value(token)) return Found::LongValue;
  return Found::Nothing;
}

std::string_view word_for(Found found) {
  switch (found) {
    case Found::WebAddress: return "<web address>";
    case Found::Email: return "<email>";
    case Found::LongValue: return "<long value>";
    default: return {};
  }
}

}  // namespace

blake3::Key Redactor::key_of(const keys::Keys& keys) {
  blake3::Digest tagged = blake3::keyed_hash(keys.blob_id_key(), as_bytes(kKeyContext));
  return blake3::hash(std::span<const uint8_t>(tagged.data(), 16));
}

std::string Redactor::path(std::string_view path) const {
  blake3::Digest digest = blake3::keyed_hash(key_, as_bytes(path));
  return "path:" + hex::encode(ByteView(digest.data(), digest.size())).substr(0, kHashDigits);
}

std::string Redactor::text(std::string_view input) const {
  std::string repaired;
  if (!utf8::valid(input)) {
    repaired = utf8::lossy(input);
    input = repaired;
  }
  std::string out;
  out.reserve(input.size());
  bool token_start = true;
  size_t at = 0;
  while (at < input.size()) {
    std::string_view rest = input.substr(at);
    if (token_start) {
      std::string_view token = token_of(rest);
      Found found = judge(rest, token);
      if (found != Found::Nothing) {
        size_t replaced = token.size();
        if (found == Found::Path) {
          replaced = path_length(rest, at > 0 ? input[at - 1] : 0);
          out += path(rest.substr(0, replaced));
        } else {
          out += word_for(found);
        }
        // Never empty (a path starts with "/" or "~", or holds its token),
        // so the scan always moves on.
        at += replaced;
        token_start = false;
        continue;
      }
    }
    Char c = char_at(rest, 0);
    out.append(rest.substr(0, c.length));
    token_start = unicode::is_white_space(c.code) || is_opener(c.code);
    at += c.length;
  }
  return out;
}

}  // namespace ferrolune::logs
