/*
 * Turns a series of writer calls, or a finished JSON value, into JSON text or into a new value
 * tree. write_value() walks a value recursively and makes the matching writer calls; TextWriter
 * answers them by appending to out_, ValueWriter by filling places in the tree under root_. Both
 * keep a stack of open containers, so each begin needs its end, and inside an object key() must
 * come before each value. finish() comes last and moves the result out, or returns the first error
 * that fail() recorded.
 */
#include "core/json/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace ferrolune::json {
namespace {

// What a byte needs in a string: 0 nothing, 1 an escape, 2 a UTF-8 check.
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      char u[6] = {'\\', 'u', '0', '0', hex::kDigits[c >> 4], hex::kDigits[c & 15]};
      out.append(u, 6);
    }
  }
}

void write_value(Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    // Discarded and binary values have no JSON text form and are written as null.
    case Value::value_t::discarded:
    case Value::value_t::binary:
      w.null();
      return;
    case Value::value_t::boolean:
      w.boolean(v.get<bool>());
      return;
    case Value::value_t::number_unsigned:
      w.u64(v.get<uint64_t>());
      return;
    case Value::value_t::number_integer:
      w.i64(v.get<int64_t>());
      return;
    case Value::value_t::number_float:
      w.f64(v.get<double>());
      return;
    case Value::value_t::string:
      w.string(v.get_ref<const std::string&>());
      return;
    case Value::value_t::array:
      w.begin_array();
      for (const Value& item : v) write_value(w, item);
      w.end_array();
      return;
    case Value::value_t::object:
      w.begin_object();
      for (const auto& [k, item] : v.items()) {
        w.key(k);
        write_value(w, item);
      }
      w.end_object();
      return;
  }
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < n;) {
    uint8_t cls = kByteClass[p[i]];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      // A well-formed character stays in the current run and is copied with it later. A length of
      // 0 lets the byte fall through to be replaced.
      if (size_t len = utf8::sequence(p + i, n - i)) {
        i += len;
        continue;
      }
    }
    // Copies the clean bytes before position i in one go, then the escape or replacement follows.
    out.append(s.data() + run, i - run);
    if (cls == 2) {
      out += utf8::kReplacement;  // U+FFFD for a byte that starts no character
    } else {
      append_escape(out, p[i]);
    }
    // Only one byte is passed, even after a bad one, so two stray 0xFF bytes give two replacement
    // characters.
    run = ++i;
  }
  out.append(s.data() + run, n - run);
  out += '"';
}

void append_double(std::string& out, double d) {
  // JSON has no form for infinities and NaN.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits, as "-d.ddde+XX".
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  char digits[24];
  size_t len = 0;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits[len++] = c;
  }
  int exp10 = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over first.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
  // value = digits x 10^k, and 10^(kk-1) <= value < 10^kk.
  int n = static_cast<int>(len);
  // For 1234.5 the text is 1.2345e+03: the digits are 12345, n is 5, kk is 4 and k is -1, so the
  // point goes after the fourth digit.
  int kk = exp10 + 1;
  int k = kk - n;
  // The limits on kk decide where exponents start: 1e15 has kk 16 and is written out with a final
  // .0, while 1e16 becomes 1e16. At the small end 1e-5 gives 0.00001 and 1e-6 stays 1e-6.
  if (k >= 0 && kk <= 16) {  // 1234e7 -> 12340000000.0
    out.append(digits, len);
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {  // 1234e-2 -> 12.34
    out.append(digits, static_cast<size_t>(kk));
    out += '.';
    out.append(digits + kk, len - static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {  // 1234e-6 -> 0.001234
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits, len);
  } else {  // 1e30, 1.234e33, 1e-7
    out += digits[0];
    if (len > 1) {
      out += '.';
      out.append(digits + 1, len - 1);
    }
    out += 'e';
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, static_cast<size_t>(er.ptr - eb));
  }
}

std::string format_double(double d) {
  std::string s;
  append_double(s, d);
  return s;
}

// ---- Writer ----

void Writer::value(const Value& v) { write_value(*this, v); }

void Writer::fail(std::string message) {
  // Later messages are dropped, so the error returned by finish() is the first cause.
  if (failed_) return;
  failed_ = true;
  error_ = std::move(message);
}

// ---- TextWriter ----

TextWriter::TextWriter(Layout layout) : layout_(layout) { out_.reserve(128); }

void TextWriter::new_line(size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void TextWriter::before_value() {
  // Does nothing at the top level or inside an object, where key() has already written the comma
  // and the line break.
  if (levels_.empty() || !levels_.back().array) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (layout_ == Layout::Pretty) new_line(levels_.size());
}

void TextWriter::open(char bracket, bool array) {
  // Must run before the new level is pushed, since the comma and indentation belong to the
  // enclosing container.
  before_value();
  out_ += bracket;
  levels_.push_back(Level{array, true});
}

void TextWriter::close(char bracket) {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  // The level is popped first, so the closing bracket lines up with the parent. A container
  // without items stays on one line, as [] or {}.
  if (layout_ == Layout::Pretty && !empty) new_line(levels_.size());
  out_ += bracket;
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void TextWriter::u64(uint64_t v) {
  before_value();
  // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void TextWriter::i64(int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void TextWriter::f64(double v) {
  before_value();
  append_double(out_, v);
}

void TextWriter::string(std::string_view v) {
  before_value();
  append_string(out_, v);
}

void TextWriter::begin_array() { open('[', true); }
void TextWriter::end_array() { close(']'); }
void TextWriter::begin_object() { open('{', false); }
void TextWriter::end_object() { close('}'); }

void TextWriter::key(std::string_view k) {
  // Needs an open object, as levels_.back() requires a level to exist.
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (layout_ == Layout::Pretty) new_line(levels_.size());
  append_string(out_, k);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
}

Result<std::string> TextWriter::finish() && {
  // The name is qualified because the member fail() would otherwise be found first.
  if (failed()) return ::ferrolune::fail(JsonError{error()});
  return std::move(out_);
}

// ---- ValueWriter ----

Value& ValueWriter::slot() {
  // Finds the place for the next value: the root, a new array element, or the member named by the
  // last key(). A repeated key gives the same member again, so its last value stays.
  if (open_.empty()) return root_;
  Value& top = *open_.back();
  if (top.is_array()) {
    top.push_back(nullptr);
    return top.back();
  }
  return top[key_];
}

void ValueWriter::null() { slot() = nullptr; }
void ValueWriter::boolean(bool v) { slot() = v; }
void ValueWriter::u64(uint64_t v) { slot() = v; }

void ValueWriter::i64(int64_t v) {
  // Only negative numbers are held signed.
  if (v >= 0) {
    slot() = static_cast<uint64_t>(v);
  } else {
    slot() = v;
  }
}

void ValueWriter::f64(double v) {
  // Matches append_double(), which writes such numbers as null.
  if (std::isfinite(v)) {
    slot() = v;
  } else {
    slot() = nullptr;
  }
}

void ValueWriter::string(std::string_view v) { slot() = std::string(v); }

void ValueWriter::begin_array() {
  Value& s = slot();
  s = Value::array();
  // The pointer stays valid while the container is open: a parent array gets no new element until
  // this one ends, and the nodes of an object's map do not move.
  open_.push_back(&s);
}

void ValueWriter::begin_object() {
  Value& s = slot();
  s = Value::object();
  open_.push_back(&s);
}

void ValueWriter::end_array() { open_.pop_back(); }
void ValueWriter::end_object() { open_.pop_back(); }
// One key is enough even with nesting, because a nested container takes its place in the parent
// before its own keys overwrite key_.
void ValueWriter::key(std::string_view k) { key_.assign(k); }
// Copies the whole subtree at once instead of walking it with write_value().
void ValueWriter::value(const Value& v) { slot() = v; }

Result<Value> ValueWriter::finish() && {
  if (failed()) return ::ferrolune::fail(JsonError{error()});
  return std::move(root_);
}

std::string write_compact(const Value& v) {
  TextWriter w(Layout::Compact);
  w.value(v);
  // None of the calls made for a value records an error, so finish() has a text to give.
  return std::move(w).finish().value();
}

std::string write_pretty(const Value& v) {
  TextWriter w(Layout::Pretty);
  w.value(v);
  return std::move(w).finish().value();
}

}  // namespace ferrolune::json
