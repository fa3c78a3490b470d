// Writing JSON: the compact and pretty text layouts, the value builder, and
// the string and number forms every record shares.
//
// A `Writer` receives a value as a sequence of calls (scalars, and begin/key/
// end for containers). `TextWriter` turns them into text, `ValueWriter` into a
// `Value`. Record code writes through the abstract `Writer`, so one writing
// routine serves all three forms.
//
// Contract of the text:
//   - compact: no white space outside strings;
//   - pretty: two-space indent, one member or item per line, "[]" and "{}"
//     for empty containers, ": " after keys, no line break at the end;
//   - strings: `"` and `\` escaped, U+0008/9/A/C/D as \b \t \n \f \r, other
//     characters below U+0020 as \u00xx (lower-case hex), everything else
//     (solidus and non-ASCII included) as its UTF-8 bytes. Bytes that are not
//     valid UTF-8 become U+FFFD, so the text is always valid UTF-8;
//   - doubles: the shortest text that reads back as the same double, ".0"
//     kept on whole numbers, an exponent ("1e21", "1e-7", "1.5e300") outside
//     1e-5 <= |x| < 1e16, and null for a value that is not finite.
//
// A write fails only where a field says it cannot be written (`fail`); the
// first failure is kept, and `finish` then hands back the error and no text.
//
// Writers are single-use and not thread-safe; the free functions are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/json/json_value.h"

namespace ferrolune::json {

class Writer {
 public:
  virtual ~Writer() = default;

  virtual void null() = 0;
  virtual void boolean(bool v) = 0;
  virtual void u64(uint64_t v) = 0;
  virtual void i64(int64_t v) = 0;
  // Not finite: written as null.
  virtual void f64(double v) = 0;
  virtual void string(std::string_view v) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  // Inside an object, before each member's value.
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  // A whole value; objects come out in byte order of their keys.
  virtual void value(const Value& v);

  // Marks the write as failed; the first message is kept. Later calls still
  // work, but their output is thrown away.
  void fail(std::string message);
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

enum class Layout : uint8_t { Compact, Pretty };

class TextWriter final : public Writer {
 public:
  explicit TextWriter(Layout layout = Layout::Compact);

  void null() override;
  void boolean(bool v) override;
  void u64(uint64_t v) override;
  void i64(int64_t v) override;
  void f64(double v) override;
  void string(std::string_view v) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;

  // The whole text, or the first failure as a json::JsonError.
  Result<std::string> finish() &&;

 private:
  struct Level {
    bool array;
    bool empty;
  };
  void before_value();
  void open(char bracket, bool array);
  void close(char bracket);
  void new_line(size_t depth);

  std::string out_;
  std::vector<Level> levels_;
  Layout layout_;
};

class ValueWriter final : public Writer {
 public:
  ValueWriter() = default;

  void null() override;
  void boolean(bool v) override;
  void u64(uint64_t v) override;
  void i64(int64_t v) override;
  void f64(double v) override;
  void string(std::string_view v) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void value(const Value& v) override;

  // The value built, or the first failure as a json::JsonError.
  Result<Value> finish() &&;

 private:
  // Where the next value goes: the root, a new array item or the member of
  // the last key.
  Value& slot();

  Value root_;
  std::vector<Value*> open_;
  std::string key_;
};

// A value as compact or pretty text. Cannot fail.
std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);

// Appends `s` as a JSON string (quotes included) by the rules above.
void append_string(std::string& out, std::string_view s);
// Appends the shortest round-trip form of a finite double (rules above);
// null for one that is not finite.
void append_double(std::string& out, double d);
std::string format_double(double d);

}  // namespace ferrolune::json
