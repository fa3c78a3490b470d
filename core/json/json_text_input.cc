// The text input: a tokenizer and parser over a JSON text held in memory,
// behind the reading interface that record code uses.
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "core/json/json_reader.h"

namespace ferrolune::json {
namespace {

// Takes an int so that the -1 skip_ws() gives at the end of the text can be tested like a byte; it
// counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes a string scan can pass over without a closer look.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  // Bytes from 0x80 up stay false, because parse_string() must note them for a UTF-8 check, and
  // control bytes stay false because they end the scan with an error.
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}();

// For a double that from_chars found out of range: whether the number is
// too large (rather than too small) for a double. `text` is a checked JSON
// number.
bool too_large(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  size_t int_end = text.find_first_of(".eE");
  if (int_end == std::string_view::npos) int_end = text.size();
  size_t exp_at = text.find_first_of("eE");
  int64_t exp = 0;
  if (exp_at != std::string_view::npos) {
    size_t i = exp_at + 1;
    bool neg = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    // The cap stops the loop before exp could overflow an int64_t, however many exponent digits
    // the text has; a value that large already decides the answer.
    for (; i < text.size() && exp < (int64_t{1} << 40); ++i) exp = exp * 10 + (text[i] - '0');
    if (neg) exp = -exp;
  }
  // Decimal exponent of the leading non-zero digit.
  int64_t lead;
  // Examples: 123.4 has int_end 3, so lead is 2. For 0.001, int_end is 1 and the first non-zero
  // digit is at index 4, so lead is -3.
  if (text[0] != '0') {
    lead = static_cast<int64_t>(int_end) - 1;
  } else {
    size_t end = exp_at == std::string_view::npos ? text.size() : exp_at;
    size_t first = text.find_first_not_of('0', int_end + 1);
    lead = -static_cast<int64_t>(first - int_end);
    if (first >= end) lead = 0;  // all zeros: never out of range
  }
  // The number's size is at least 10^(lead + exp) and below ten times that. 1e400 gives 0 + 400,
  // so it was too large; 0.001e-400 gives -403, so it was too small.
  return lead + exp >= 0;
}

}  // namespace

TextInput::TextInput(std::string_view text) : text_(text) {}

// Moves past whitespace and returns the next byte without consuming it, or -1 at the end. The
// unsigned cast keeps byte 0xFF apart from that -1.
int TextInput::skip_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

// The first error stays, so a later failure while callers unwind does not hide the cause. The
// position is worked out from the text before index, and the constant false lets callers return
// the call directly.
bool TextInput::fail_at(size_t index, std::string_view message) {
  if (!failed()) error_ = msg::with_position(message, text_.substr(0, index));
  return false;
}

// For a byte that was looked at but not consumed: the + 1 counts it into the position, and the min
// keeps the index inside the text when the input has ended.
bool TextInput::fail_peeked(std::string_view message) {
  return fail_at(std::min(pos_ + 1, text_.size()), message);
}

bool TextInput::fail(std::string_view message) { return fail_here(message); }

// Call it after the top value has been read. Only whitespace may be left: in "1 2" the 2 is
// reported.
bool TextInput::finish() {
  if (skip_ws() != -1) return fail_peeked("trailing characters");
  return true;
}

bool TextInput::enter() {
  // With depth_ at 127 a further bracket is refused. This bounds both the index into first_ and
  // the recursion of parse_any().
  if (depth_ + 1 >= kMaxDepth) return fail_peeked("recursion limit exceeded");
  ++pos_;
  ++depth_;
  // Sibling containers at the same depth share this slot, so it has to be set again at each
  // opening bracket.
  first_[depth_] = true;
  return true;
}

// Judges by the first byte alone and consumes only whitespace. A text such as "tru" still answers
// Bool; the read that follows finds the fault.
Type TextInput::peek() {
  switch (skip_ws()) {
    case 'n':
      return Type::Null;
    case 't':
    case 'f':
      return Type::Bool;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Type::Number;
    case '"':
      return Type::String;
    case '[':
      return Type::Array;
    case '{':
      return Type::Object;
    default:
      return Type::None;
  }
}

bool TextInput::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    // The byte is consumed before it is compared, so a wrong one is already counted when the error
    // position is taken.
    if (text_[pos_++] != expected) return fail_here("expected ident");
  }
  return true;
}

// The caller has checked that the next byte is n, t or f. What follows the word is not looked at:
// in "nullx" the null is accepted and the x is left for the next step, such as finish(), to
// refuse.
bool TextInput::parse_literal() {
  char first = text_[pos_++];
  return parse_ident(first == 'n' ? "ull" : first == 't' ? "rue" : "alse");
}

bool TextInput::read_null() {
  if (skip_ws() != 'n') return invalid_type("unit");
  return parse_literal();
}

bool TextInput::read_bool(bool& out, std::string_view expected) {
  int c = skip_ws();
  if (c != 't' && c != 'f') return invalid_type(expected);
  // Set before the rest of the word is checked, so out means something only when the method
  // returns true.
  out = c == 't';
  return parse_literal();
}

bool TextInput::read_number(Number& out, std::string_view expected) {
  int c = skip_ws();
  if (c == '-' || is_digit(c)) return parse_number(&out);
  return invalid_type(expected);
}

// Checks the JSON grammar by hand first, since from_chars alone would take forms that JSON
// forbids, such as 01, and converts afterwards. The caller has made sure that a minus sign or a
// digit is next. A null out asks for the grammar check only.
bool TextInput::parse_number(Number* out) {
  const size_t n = text_.size();
  const size_t start = pos_;
  bool neg = text_[pos_] == '-';
  if (neg) ++pos_;
  if (pos_ >= n) return fail_here("EOF while parsing a value");
  char c = text_[pos_++];
  if (c == '0') {
    // Only one leading zero.
    if (pos_ < n && is_digit(text_[pos_])) return fail_peeked("invalid number");
  } else if (is_digit(c)) {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail_here("invalid number");
  }
  const size_t int_end = pos_;
  bool is_float = false;
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    size_t frac = pos_;
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    // At least one digit must follow the point, so "1." and "1.e5" both fail.
    if (pos_ == frac) {
      return fail_peeked(pos_ < n ? "invalid number" : "EOF while parsing a value");
    }
    is_float = true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return fail_here("EOF while parsing a value");
    if (!is_digit(text_[pos_++])) return fail_here("invalid number");
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  // Range errors come from the conversion below, so a skipped 1e999 passes while a read one fails.
  if (!out) return true;

  if (!is_float) {
    uint64_t mag = 0;
    bool fits = true;
    // Adding neg steps over the minus sign, so mag gathers digits only.
    for (size_t i = start + neg; i < int_end; ++i) {
      unsigned d = static_cast<unsigned>(text_[i] - '0');
      // Tests before multiplying, because unsigned overflow would wrap silently. With mag
      // 1844674407370955161 a next digit of 5 still fits and gives the uint64_t maximum; a 6 does
      // not, and the number goes on to the double path.
      if (mag > (std::numeric_limits<uint64_t>::max() - d) / 10) {
        fits = false;
        break;
      }
      mag = mag * 10 + d;
    }
    if (fits) {
      constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;  // of INT64_MIN
      // The kind follows from sign and size: 7 is U64, -7 is I64, and a negative number below
      // -2^63 becomes a double. -0 is a double too, as no integer can keep its sign.
      if (!neg) {
        *out = Number{Number::Kind::U64, mag, 0, 0};
      } else if (mag == 0) {
        *out = Number{Number::Kind::F64, 0, 0, -0.0};
      } else if (mag <= kMinMagnitude) {
        // 2^63 has no positive int64_t form to negate, so the minimum is given directly.
        int64_t v = mag == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                         : -static_cast<int64_t>(mag);
        *out = Number{Number::Kind::I64, 0, v, 0};
      } else {
        *out = Number{Number::Kind::F64, 0, 0, -static_cast<double>(mag)};
      }
      return true;
    }
  }
  // Reached by numbers with a fraction or exponent and by integers that did not fit 64 bits, which
  // lose precision here. from_chars ignores the locale, so the decimal point is always a dot.
  double d = 0;
  std::string_view span = text_.substr(start, pos_ - start);
  auto r = std::from_chars(span.data(), span.data() + span.size(), d);
  // from_chars reports overflow and underflow alike and leaves d unchanged, so too_large() has to
  // tell them apart. 1e400 is an error, while 1e-400 becomes 0.0 and -1e-400 becomes -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    if (too_large(span)) return fail_here("number out of range");
    d = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != span.data() + span.size()) {
    return fail_here("invalid number");
  }
  *out = Number{Number::Kind::F64, 0, 0, d};
  return true;
}

bool TextInput::read_string(std::string& out, std::string_view expected) {
  if (skip_ws() != '"') return invalid_type(expected);
  ++pos_;
  std::string_view s;
  if (!parse_string(s)) return false;
  // The copy is needed because s may point into scratch_, which a later string with an escape
  // overwrites.
  out.assign(s);
  return true;
}

// Expects the opening quote to be consumed already. A string without escapes is returned as a view
// of the input with no copying; one with escapes is built in scratch_. The view in out therefore
// holds only until the next string with an escape is parsed.
bool TextInput::parse_string(std::string_view& out) {
  const size_t n = text_.size();
  size_t start = pos_;
  bool copied = false;
  bool ascii = true;
  for (;;) {
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (kPlainStringByte[c]) {
        ++pos_;
      } else if (c >= 0x80) {
        ascii = false;
        ++pos_;
      } else {
        break;
      }
    }
    if (pos_ >= n) return fail_here("EOF while parsing a string");
    char c = text_[pos_];
    if (c == '"') {
      if (copied) {
        scratch_.append(text_.substr(start, pos_ - start));
        out = scratch_;
      } else {
        out = text_.substr(start, pos_ - start);
      }
      ++pos_;
      // One check over the whole string, skipped when each raw byte was ASCII. Escapes need no
      // check of their own, because parse_escape() refuses unpaired surrogates.
      if (!ascii && !utf8::valid(out)) return fail_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      // Only the first escape of a string clears scratch_; clearing at a later one would lose the
      // text gathered so far.
      if (!copied) scratch_.clear();
      copied = true;
      // Moves the plain run before the backslash over first, to keep the order. For a\nb, "a" is
      // appended here, the line feed by parse_escape(), and "b" at the closing quote, since start
      // is then set behind the escape.
      scratch_.append(text_.substr(start, pos_ - start));
      ++pos_;
      if (!parse_escape()) return false;
      start = pos_;
      continue;
    }
    ++pos_;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool TextInput::parse_hex4(uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
    int h = hex::digit_value(text_[pos_++]);
    if (h < 0) return fail_here("unexpected end of hex escape");
    // Each digit shifts the earlier ones up by four bits: 00e9 gives 0xE9.
    out = out << 4 | static_cast<uint32_t>(h);
  }
  return true;
}

bool TextInput::parse_escape() {
  const size_t n = text_.size();
  if (pos_ >= n) return fail_here("EOF while parsing a string");
  switch (text_[pos_++]) {
    case '"': scratch_ += '"'; return true;
    case '\\': scratch_ += '\\'; return true;
    case '/': scratch_ += '/'; return true;
    case 'b': scratch_ += '\b'; return true;
    case 'f': scratch_ += '\f'; return true;
    case 'n': scratch_ += '\n'; return true;
    case 'r': scratch_ += '\r'; return true;
    case 't': scratch_ += '\t'; return true;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
  uint32_t cp;
  if (!parse_hex4(cp)) return false;
  // A low surrogate is valid only as the second half of a pair, which is consumed further down, so
  // one met here stands alone.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("invalid unicode code point");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A high surrogate must be followed by an escaped low one.
    if (pos_ >= n) return fail_here("EOF while parsing a string");
    if (text_[pos_] != '\\') return fail_here("lone leading surrogate in hex escape");
    if (pos_ + 1 >= n) {
      // Moves to the end so that the error is placed where the text stops and not at the
      // backslash.
      pos_ = n;
      return fail_here("EOF while parsing a string");
    }
    if (text_[pos_ + 1] != 'u') return fail_here("lone leading surrogate in hex escape");
    pos_ += 2;
    uint32_t low;
    if (!parse_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  utf8::append(scratch_, cp);
  return true;
}

bool TextInput::begin_array(std::string_view expected) {
  if (skip_ws() != '[') return invalid_type(expected);
  return enter();
}

// Returns false only on an error; the end of the array is a true result with more set to false.
// The closing bracket is left in place for end_array() to consume.
bool TextInput::next_item(bool& more) {
  int c = skip_ws();
  more = false;
  if (c == ']') return true;
  // The first item has no comma before it. Clearing the flag makes each later call insist on one.
  if (first_[depth_]) {
    first_[depth_] = false;
    if (c == -1) return fail_peeked("EOF while parsing a list");
  } else if (c == ',') {
    ++pos_;
    c = skip_ws();
    if (c == ']') return fail_peeked("trailing comma");
    if (c == -1) return fail_peeked("EOF while parsing a value");
  } else {
    return fail_peeked(c == -1 ? "EOF while parsing a list" : "expected `,` or `]`");
  }
  more = true;
  return true;
}

// Records no error when the bracket is missing, so that the callers can choose the message.
// Lowering depth_ makes the first_ flag of the enclosing container current again.
bool TextInput::leave(char close) {
  if (skip_ws() != close) return false;
  ++pos_;
  --depth_;
  return true;
}

bool TextInput::end_array() {
  if (leave(']')) return true;
  int c = skip_ws();
  if (c == -1) return fail_peeked("EOF while parsing a list");
  // A comma here means that the caller stopped before the last item. Looking past it separates
  // "[1,]" from an array with unread items, which is reported as trailing characters.
  if (c == ',') {
    ++pos_;
    if (skip_ws() == ']') return fail_peeked("trailing comma");
  }
  return fail_peeked("trailing characters");
}

bool TextInput::begin_object(std::string_view expected) {
  if (skip_ws() != '{') return invalid_type(expected);
  return enter();
}

bool TextInput::parse_key(std::string_view& key) {
  int c = skip_ws();
  if (c == '"') {
    ++pos_;
    return parse_string(key);
  }
  if (c == -1) return fail_peeked("EOF while parsing a value");
  // next_key() lets a first key through only if it starts with a quote, so a closing brace seen
  // here always follows a comma.
  if (c == '}') return fail_peeked("trailing comma");
  return fail_peeked("key must be a string");
}

// Follows the protocol of next_item(), but also parses the key. The caller then calls
// member_value() to pass the colon before reading the value, and copies the key first if it must
// outlast that value.
bool TextInput::next_key(std::string_view& key, bool& more) {
  int c = skip_ws();
  more = false;
  if (c == '}') return true;
  if (first_[depth_]) {
    first_[depth_] = false;
    if (c == -1) return fail_peeked("EOF while parsing an object");
    if (c != '"') return fail_peeked("key must be a string");
  } else if (c == ',') {
    ++pos_;
  } else {
    return fail_peeked(c == -1 ? "EOF while parsing an object" : "expected `,` or `}`");
  }
  more = true;
  return parse_key(key);
}

bool TextInput::member_value() {
  int c = skip_ws();
  if (c == ':') {
    ++pos_;
    return true;
  }
  return fail_peeked(c == -1 ? "EOF while parsing an object" : "expected `:`");
}

bool TextInput::end_object() {
  if (leave('}')) return true;
  int c = skip_ws();
  if (c == -1) return fail_peeked("EOF while parsing an object");
  return fail_peeked(c == ',' ? "trailing comma" : "trailing characters");
}

bool TextInput::read_value(Value& out) { return parse_any(&out); }

// Skipping runs the same grammar, string and depth checks as reading, but stores nothing.
bool TextInput::skip_value() { return parse_any(nullptr); }

// Shared by reading and skipping; a null out means skip. It recurses once per nested container,
// and on failure out may hold a partly built value.
bool TextInput::parse_any(Value* out) {
  int c = skip_ws();
  switch (c) {
    case -1:
      return fail_peeked("EOF while parsing a value");
    case 'n':
    case 't':
    case 'f':
      if (out) *out = c == 'n' ? Value(nullptr) : Value(c == 't');
      return parse_literal();
    case '"': {
      ++pos_;
      std::string_view s;
      if (!parse_string(s)) return false;
      if (out) *out = std::string(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      if (out) *out = Value::array();
      for (;;) {
        bool more;
        if (!next_item(more)) return false;
        if (!more) break;
        Value* item = nullptr;
        // The null element is a place for the item to be parsed into. The pointer stays good
        // because nothing else is added to this array until that item is done.
        if (out) item = &out->emplace_back(nullptr);
        if (!parse_any(item)) return false;
      }
      return end_array();
    }
    case '{': {
      if (!enter()) return false;
      if (out) *out = Value::object();
      for (;;) {
        std::string_view k;
        bool more;
        if (!next_key(k, more)) return false;
        if (!more) break;
        // A repeated key: the last one stays.
        Value* member = out ? &(*out)[std::string(k)] : nullptr;
        // The key was copied into the object before this point, because strings inside the value
        // may overwrite the scratch_ bytes that k can refer to.
        if (!member_value() || !parse_any(member)) return false;
      }
      return end_object();
    }
    default:
      if (c != '-' && !is_digit(c)) return fail_peeked("expected value");
      if (!out) return parse_number(nullptr);
      Number num;
      if (!parse_number(&num)) return false;
      switch (num.kind) {
        case Number::Kind::U64:
          *out = num.u;
          break;
        case Number::Kind::I64:
          *out = num.i;
          break;
        case Number::Kind::F64:
          *out = num.f;
          break;
      }
      return true;
  }
}

// Snapshots form a stack, and restore() takes the newest one off, so a second attempt from the
// same place needs a new save(). An error already recorded is not undone.
void TextInput::save() { saved_.push_back(State{pos_, depth_, first_}); }

void TextInput::restore() {
  pos_ = saved_.back().pos;
  depth_ = saved_.back().depth;
  first_ = saved_.back().first;
  saved_.pop_back();
}

bool TextInput::invalid_type(std::string_view expected) {
  // A container is named without reading it; any other value is read whole
  // first, so that a malformed one reports its own fault.
  int c = skip_ws();
  if (c == '[' || c == '{') {
    return fail_here(msg::invalid_type(c == '[' ? "sequence" : "map", expected));
  }
  Value found;
  // For a broken word such as "tru" where a string is expected, the error recorded here is the one
  // about the word, not the one about the type.
  if (!parse_any(&found)) return false;
  return fail_here(msg::invalid_type(msg::found(found), expected));
}

Result<Value> parse(std::string_view text) {
  TextInput in(text);
  Value v;
  // finish() makes sure that the text is one value and nothing more. On failure the partly built v
  // is dropped.
  if (!in.read_value(v) || !in.finish()) return fail(JsonError{in.error()});
  return v;
}

}  // namespace ferrolune::json
