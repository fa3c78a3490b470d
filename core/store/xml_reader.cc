/*
 * Turns a document held in memory into Open, Text and Close events, moving one shared cursor,
 * `pos_`, through it. The first next() tests the encoding and characters of the whole text, which
 * lets the later steps work byte by byte. Each call then goes to outside_root() or inside_root(),
 * depending on whether the stack `open_` is empty; these skip comments and instructions and hand
 * tags and text to open_tag(), close_tag() and text(). The first failure is final, and its message
 * takes the byte offset from wherever `pos_` then stands.
 */
#include "core/store/xml_reader.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/hex.h"
#include "base/utf8.h"

namespace ferrolune::store::xml {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// "&#x10FFFF;" needs 10 bytes; leading zeros are allowed, so leave room.
constexpr size_t kLongestReference = 32;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Each byte from 0x80 up counts, so a multi-byte character in a name is taken whole without being
// decoded.
bool is_name_start(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b == ':' || b >= 0x80;
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The characters an XML document may hold.
bool is_xml_char(int32_t c) {
  // The gaps leave out the surrogates 0xD800 to 0xDFFF, the values 0xFFFE and 0xFFFF, and the
  // control characters other than tab, line feed and carriage return.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The byte offset of the first invalid UTF-8 sequence or character that XML
// does not allow; none when the whole text is fine.
std::optional<size_t> first_bad_char(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!is_xml_char(b)) return i;
      ++i;
      continue;
    }
    int32_t c = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &c);
    // A result of zero or less must end the scan: added to `i`, it would stall the loop or send it
    // backwards.
    if (n <= 0 || !is_xml_char(c)) return i;
    i += static_cast<size_t>(n);
  }
  return std::nullopt;
}

// The value of a numeric character reference's digits, or -1 when they are
// not digits of that base or name no character.
int32_t char_value(std::string_view digits, int base) {
  // Catches "&#;" and "&#x;", which would otherwise pass through the loop as the value 0.
  if (digits.empty()) return -1;
  int64_t v = 0;
  for (char c : digits) {
    int d = hex::digit_value(c);
    if (d < 0 || d >= base) return -1;
    v = v * base + d;
    // Tested after each digit, so `v` stays far inside 64 bits however many digits follow.
    // "&#x41;" goes 4, then 4 * 16 + 1 = 65, which is 'A'; leading zeros leave `v` at 0.
    if (v > 0x10FFFF) return -1;
  }
  return is_xml_char(static_cast<int32_t>(v)) ? static_cast<int32_t>(v) : -1;
}

std::optional<char> predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return std::nullopt;
}

// "s3:Key" gives "Key", and a name without a colon comes back whole. The result is a view into the
// same text, not a copy.
std::string_view local_name(std::string_view qualified) {
  size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

}  // namespace

// Reads `pos_` at the moment of the call, so a caller that wants another place named must move the
// cursor first.
Error Reader::malformed(std::string_view what) const {
  return Error::format("the XML is malformed at byte {}: {}", pos_, what);
}

Result<std::optional<Event>> Reader::next() {
  if (failed_) return fail(malformed("reading went on after an earlier fault"));
  if (!checked_) {
    checked_ = true;
    if (auto bad = first_bad_char(doc_)) {
      pos_ = *bad;
      failed_ = true;
      return fail(malformed("not UTF-8, or a character XML does not allow"));
    }
    // The mark is stepped over rather than cut off, so offsets in messages still count from the
    // first byte of the document.
    if (doc_.starts_with(kBom)) pos_ = kBom.size();
  }
  // "<a/>" yields two events from one tag. The name stays on `open_` until this second call, so
  // depth() still counts the element after its Open. This must come before the choice below, or a
  // root "<a/>" would be taken for an element that is never closed.
  if (close_pending_) {
    close_pending_ = false;
    std::string_view name = local_name(open_.back());
    open_.pop_back();
    return Event{Event::Kind::Close, name, {}};
  }
  // The stack is empty both before and after the root element; outside_root() tells the two apart
  // by `root_seen_`.
  auto event = open_.empty() ? outside_root() : inside_root();
  if (!event) failed_ = true;
  return event;
}

Result<std::optional<Event>> Reader::outside_root() {
  for (;;) {
    skip_space();
    if (pos_ == doc_.size()) {
      if (!root_seen_) return fail(malformed("the document holds no element"));
      return std::nullopt;
    }
    // "<!--" must be tried before "<!", which it also starts with, or comments would be refused as
    // declarations.
    if (at("<!--")) {
      FL_CHECK(skip_comment());
    } else if (at("<?")) {
      FL_CHECK(skip_instruction());
    } else if (at("<!")) {
      return fail(malformed("a declaration, which is not accepted"));
    } else if (at("<") && !at("</")) {
      if (root_seen_) return fail(malformed("a second root element"));
      return FL_TRY(open_tag());
    } else {
      return fail(malformed(root_seen_ ? "something after the root element"
                                       : "something before the root element"));
    }
  }
}

Result<std::optional<Event>> Reader::inside_root() {
  for (;;) {
    if (pos_ == doc_.size()) {
      return fail(malformed(fmt::format("<{}> is never closed", open_.back())));
    }
    if (at("</")) return FL_TRY(close_tag());
    if (at("<!--")) {
      FL_CHECK(skip_comment());
    } else if (at("<?")) {
      FL_CHECK(skip_instruction());
    } else if (at("<![CDATA[") || !at("<")) {
      // A CDATA section starts with '<' but is text, so it is picked out before the tests for
      // declarations and tags.
      return FL_TRY(text());
    } else if (at("<!")) {
      return fail(malformed("a declaration inside an element"));
    } else {
      return FL_TRY(open_tag());
    }
  }
}

Result<Event> Reader::open_tag() {
  size_t start = pos_;
  ++pos_;  // '<'
  std::string_view qualified = name();
  if (qualified.empty()) return fail(malformed("a '<' that starts no tag"));
  FL_CHECK(attributes());
  if (at("/>")) {
    pos_ += 2;
    // The element is still pushed below; next() pops it when it hands out the Close owed here.
    close_pending_ = true;
  } else {
    ++pos_;  // '>', as attributes() stops only there or at "/>"
  }
  // With a limit of 32, the 33rd nested element is refused, an empty one too. The cursor goes back
  // so that the message names the tag's '<' and not its end.
  if (open_.size() == kMaxDepth) {
    pos_ = start;
    return fail(malformed(fmt::format("elements nested deeper than {}", kMaxDepth)));
  }
  // Kept with its prefix, since close_tag() compares full names: "<a:x>" is not closed by
  // "</b:x>".
  open_.push_back(qualified);
  root_seen_ = true;
  return Event{Event::Kind::Open, local_name(qualified), {}};
}

// Needs a non-empty `open_` for back(); next() sees to that by coming here through inside_root()
// alone.
Result<Event> Reader::close_tag() {
  size_t start = pos_;
  pos_ += 2;  // "</"
  std::string_view qualified = name();
  skip_space();
  if (!at(">")) return fail(malformed("a closing tag that does not end with '>'"));
  if (qualified != open_.back()) {
    pos_ = start;
    return fail(malformed(fmt::format("<{}> is closed by </{}>", open_.back(), qualified)));
  }
  ++pos_;
  open_.pop_back();
  return Event{Event::Kind::Close, local_name(qualified), {}};
}

// Checks the attributes and throws them away: no event carries them. On success the cursor rests
// on '>' or "/>", which open_tag() relies on.
Result<void> Reader::attributes() {
  std::vector<std::string_view> seen;
  for (;;) {
    size_t before = pos_;
    skip_space();
    if (pos_ == doc_.size()) return fail(malformed("a tag is never closed"));
    if (at(">") || at("/>")) return {};
    // If skip_space() moved nothing, the next attribute touches what came before it, as in `<a
    // b="1"c="2">`.
    if (pos_ == before) return fail(malformed("attributes that are not set apart by white space"));
    std::string_view attr = name();
    if (attr.empty()) return fail(malformed("a tag that holds something other than attributes"));
    // A linear search is enough, as `seen` never grows past kMaxAttributes.
    if (std::find(seen.begin(), seen.end(), attr) != seen.end()) {
      return fail(malformed("an attribute given twice"));
    }
    if (seen.size() == kMaxAttributes) return fail(malformed("an element with too many attributes"));
    seen.push_back(attr);
    skip_space();
    if (!at("=")) return fail(malformed("an attribute without a value"));
    ++pos_;
    skip_space();
    if (!at("\"") && !at("'")) return fail(malformed("an attribute value that is not quoted"));
    char quote = doc_[pos_++];
    for (;;) {
      if (pos_ == doc_.size()) return fail(malformed("an attribute value that is never closed"));
      char c = doc_[pos_];
      if (c == quote) break;
      if (c == '<') return fail(malformed("a '<' inside an attribute value"));
      if (c == '&') {
        // The reference must be well-formed even though its character is not kept.
        FL_CHECK(reference(nullptr));
      } else {
        ++pos_;
      }
    }
    ++pos_;
  }
}

// Joins plain runs, references and CDATA sections into one event until another kind of markup
// begins: "a&amp;b<![CDATA[<c>]]>" gives "a&b<c>". An empty CDATA section can give an empty text.
// Text that runs to the end of the document is still handed out; the next call then reports the
// unclosed element.
Result<Event> Reader::text() {
  Event event{Event::Kind::Text, {}, {}};
  while (pos_ < doc_.size()) {
    if (at("<![CDATA[")) {
      size_t start = pos_ + 9;
      size_t end = doc_.find("]]>", start);
      if (end == std::string_view::npos) return fail(malformed("a CDATA section is never closed"));
      copy_normalised(doc_.substr(start, end - start), event.text);
      pos_ = end + 3;
      continue;
    }
    if (at("<")) break;
    if (at("&")) {
      FL_CHECK(reference(&event.text));
      continue;
    }
    // find_first_of() gives npos when neither character follows, and min() turns that into the end
    // of the document.
    size_t end = std::min(doc_.find_first_of("<&", pos_), doc_.size());
    std::string_view run = doc_.substr(pos_, end - pos_);
    if (size_t bad = run.find("]]>"); bad != std::string_view::npos) {
      pos_ += bad;
      return fail(malformed("']]>' outside a CDATA section"));
    }
    copy_normalised(run, event.text);
    pos_ = end;
  }
  return event;
}

// XML reads "\r\n" and a lone "\r" as one "\n".
void Reader::copy_normalised(std::string_view run, std::string& out) {
  for (size_t i = 0; i < run.size(); ++i) {
    if (run[i] != '\r') {
      out += run[i];
      continue;
    }
    out += '\n';
    // Steps over the '\n' of a pair, so "a\r\nb\rc" becomes "a\nb\nc".
    if (i + 1 < run.size() && run[i + 1] == '\n') ++i;
  }
}

// Reads the reference at '&' and appends its character to `out` (when given).
Result<void> Reader::reference(std::string* out) {
  // A bounded search, so that a run of stray '&' costs no more than its length.
  size_t semicolon = doc_.substr(pos_, kLongestReference).find(';');
  if (semicolon == std::string_view::npos) return fail(malformed("an '&' that starts no reference"));
  size_t end = pos_ + semicolon;
  // Leaves out both the '&' and the ';': for "&lt;" the semicolon is at 3, so two characters are
  // taken.
  std::string_view body = doc_.substr(pos_ + 1, semicolon - 1);
  if (body.starts_with('#')) {
    bool hex = body.starts_with("#x");
    int32_t c = char_value(body.substr(hex ? 2 : 1), hex ? 16 : 10);
    if (c < 0) return fail(malformed("a character reference to no allowed character"));
    // Does not go through copy_normalised(), so "&#13;" stays a carriage return.
    if (out) utf8::append(*out, static_cast<char32_t>(c));
  } else {
    auto c = predefined_entity(body);
    if (!c) return fail(malformed(fmt::format("the unknown entity &{};", body)));
    if (out) *out += *c;
  }
  // Moved only on success, so the failures above name the '&' itself.
  pos_ = end + 1;
  return {};
}

Result<void> Reader::skip_comment() {
  // Starts behind the four characters of "<!--", so that "<!-->" can't use its opening dashes to
  // close itself.
  size_t dashes = doc_.find("--", pos_ + 4);
  if (dashes == std::string_view::npos) return fail(malformed("a comment is never closed"));
  // The first "--" must be the end. "--->" is therefore refused, as is a "--" with nothing after
  // it.
  if (dashes + 2 >= doc_.size() || doc_[dashes + 2] != '>') {
    pos_ = dashes;
    return fail(malformed("'--' inside a comment"));
  }
  pos_ = dashes + 3;
  return {};
}

Result<void> Reader::skip_instruction() {
  // Worked out before the cursor moves. An XML declaration may stand only at the first byte or
  // right behind the byte order mark.
  bool at_start = pos_ == 0 || (pos_ == kBom.size() && doc_.starts_with(kBom));
  pos_ += 2;  // "<?"
  std::string_view target = name();
  if (target.empty()) return fail(malformed("a processing instruction without a target"));
  // Setting bit 0x20 folds the case of ASCII letters, so "XML" counts too. The length test keeps
  // longer targets such as "xml-stylesheet" out.
  bool declaration = target.size() == 3 && (target[0] | 0x20) == 'x' &&
                     (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l';
  if (declaration && !at_start) return fail(malformed("an XML declaration after the start"));
  if (!at("?>") && !(pos_ < doc_.size() && is_space(doc_[pos_]))) {
    return fail(malformed("a processing instruction with a malformed target"));
  }
  size_t end = doc_.find("?>", pos_);
  if (end == std::string_view::npos) {
    return fail(malformed("a processing instruction is never closed"));
  }
  pos_ = end + 2;
  return {};
}

// Returns an empty view and leaves the cursor alone when no name starts here; the view points into
// `doc_`.
std::string_view Reader::name() {
  size_t start = pos_;
  if (pos_ < doc_.size() && is_name_start(doc_[pos_])) {
    ++pos_;
    while (pos_ < doc_.size() && is_name_char(doc_[pos_])) ++pos_;
  }
  return doc_.substr(start, pos_ - start);
}

void Reader::skip_space() {
  while (pos_ < doc_.size() && is_space(doc_[pos_])) ++pos_;
}

}  // namespace ferrolune::store::xml
