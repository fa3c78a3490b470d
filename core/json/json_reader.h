// Reading JSON: one reading interface (`Input`) over two sources, a text held
// in memory (`TextInput`, json_text_input.cc) and a `Value` (`ValueInput`,
// json_value_input.cc); the error texts both share are in json_messages.h.
//
// Record code reads through the abstract `Input`, so the same routine reads a
// record from text and from a value. Every call returns false on failure and
// leaves the message in `error()`; the first failure is kept and reading
// stops there. A text error ends with " at line {} column {}" (line from 1,
// column in bytes from 1, 0 when the text ends at the start of a line); a
// value error has no position.
//
// Text rules: RFC 8259 with white space (space, tab, line feed, carriage
// return) between tokens; strings must be valid UTF-8 and their \u escapes
// must name characters; arrays and objects nest at most 127 deep (the 128th
// level fails with "recursion limit exceeded"), skipped members included.
// Numbers: a non-negative integer that fits is held as u64, a negative one
// that fits as i64, anything else (fraction, exponent, -0, too large for an
// integer) as a double; a number too large for a double fails with "number
// out of range", one too small reads as zero. Parsing text into a Value keeps
// the last of repeated keys.
//
// Value rules: objects are visited in byte order of their keys; strings are
// moved out of the value (the value is used up); an array with items left
// over after a reader stopped fails with "invalid length {}, expected fewer
// elements in array".
//
// Inputs are single-use and not thread-safe.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/json/json_messages.h"
#include "core/json/json_value.h"

namespace ferrolune::json {

// What the next value is. `None`: the text ends, or the next byte starts no
// value.
enum class Type : uint8_t { None, Null, Bool, Number, String, Array, Object };

struct Number {
  enum class Kind : uint8_t { U64, I64, F64 };
  Kind kind = Kind::U64;
  uint64_t u = 0;  // Kind::U64
  int64_t i = 0;   // Kind::I64, always negative
  double f = 0;    // Kind::F64
  double as_double() const;
};

class Input {
 public:
  virtual ~Input() = default;

  // The type of the next value; does not consume it.
  virtual Type peek() = 0;

  // Scalars. When the next value is of another type each fails with
  // "invalid type: {found}, expected {expected}".
  virtual bool read_null() = 0;
  virtual bool read_bool(bool& out, std::string_view expected) = 0;
  virtual bool read_number(Number& out, std::string_view expected) = 0;
  virtual bool read_string(std::string& out, std::string_view expected) = 0;
  // Any value, whole.
  virtual bool read_value(Value& out) = 0;
  // Passes over the next value, which must still be well-formed.
  virtual bool skip_value() = 0;

  // Arrays: begin_array, then next_item before each item (more = false at
  // the end, which end_array then consumes). end_array fails when items are
  // left: "trailing characters" in text, "invalid length" for a value.
  virtual bool begin_array(std::string_view expected) = 0;
  virtual bool next_item(bool& more) = 0;
  virtual bool end_array() = 0;

  // Objects: begin_object, then next_key before each member (the key stays
  // valid until the member's value is read), member_value before its value.
  virtual bool begin_object(std::string_view expected) = 0;
  virtual bool next_key(std::string_view& key, bool& more) = 0;
  virtual bool member_value() = 0;
  virtual bool end_object() = 0;

  // Saves where reading stands; restore() goes back to the last save. Used
  // to look through an object and then read it again from its start.
  virtual void save() = 0;
  virtual void restore() = 0;

  // Fails with "invalid type: {found}, expected {expected}" naming the next
  // value. In text the value is read to name it, so a malformed one reports
  // its own syntax error instead.
  virtual bool invalid_type(std::string_view expected) = 0;
  // Fails with `message` (plus the position, for text). Always false.
  virtual bool fail(std::string_view message) = 0;

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

class TextInput final : public Input {
 public:
  explicit TextInput(std::string_view text);

  // After the top value: only white space may follow ("trailing characters").
  bool finish();

  Type peek() override;
  bool read_null() override;
  bool read_bool(bool& out, std::string_view expected) override;
  bool read_number(Number& out, std::string_view expected) override;
  bool read_string(std::string& out, std::string_view expected) override;
  bool read_value(Value& out) override;
  bool skip_value() override;
  bool begin_array(std::string_view expected) override;
  bool next_item(bool& more) override;
  bool end_array() override;
  bool begin_object(std::string_view expected) override;
  bool next_key(std::string_view& key, bool& more) override;
  bool member_value() override;
  bool end_object() override;
  void save() override;
  void restore() override;
  bool invalid_type(std::string_view expected) override;
  bool fail(std::string_view message) override;

 private:
  struct State {
    size_t pos;
    size_t depth;
    std::bitset<kMaxDepth + 1> first;
  };

  // The next byte after white space (not consumed), or -1 at the end.
  int skip_ws();
  // Fails with the position of the byte before `index`: `here` after a
  // byte was consumed, `peeked` about the byte about to be read.
  bool fail_at(size_t index, std::string_view message);
  bool fail_here(std::string_view message) { return fail_at(pos_, message); }
  bool fail_peeked(std::string_view message);

  bool enter();  // consumes "[" or "{" within the depth limit
  // Consumes `close` ("]" or "}") when it comes next, leaving the innermost
  // container; false, without failing, when anything else comes.
  bool leave(char close);
  bool parse_ident(std::string_view rest);
  // At 'n', 't' or 'f': the literal null, true or false.
  bool parse_literal();
  // A number's text, checked; `out` (when given) receives its value.
  bool parse_number(Number* out);
  // After the opening quote; the view stays valid until the next string.
  bool parse_string(std::string_view& out);
  bool parse_escape();
  bool parse_hex4(uint32_t& out);
  bool parse_key(std::string_view& key);
  // Any value, whole, into `out`; passed over when `out` is null.
  bool parse_any(Value* out);

  std::string_view text_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  std::bitset<kMaxDepth + 1> first_;  // per open container: no item yet
  std::string scratch_;               // unescaped strings
  std::vector<State> saved_;
};

class ValueInput final : public Input {
 public:
  // Reads `root`, moving strings out of it.
  explicit ValueInput(Value& root) : next_(&root) {}

  Type peek() override;
  bool read_null() override;
  bool read_bool(bool& out, std::string_view expected) override;
  bool read_number(Number& out, std::string_view expected) override;
  bool read_string(std::string& out, std::string_view expected) override;
  bool read_value(Value& out) override;
  bool skip_value() override;
  bool begin_array(std::string_view expected) override;
  bool next_item(bool& more) override;
  bool end_array() override;
  bool begin_object(std::string_view expected) override;
  bool next_key(std::string_view& key, bool& more) override;
  bool member_value() override;
  bool end_object() override;
  void save() override;
  void restore() override;
  bool invalid_type(std::string_view expected) override;
  bool fail(std::string_view message) override;

 private:
  struct Frame {
    Value* container;
    size_t index;                        // arrays: the next item
    Value::object_t::iterator member;    // objects: the next member
  };
  struct State {
    std::vector<Frame> frames;
    Value* next;
  };

  std::vector<Frame> frames_;
  Value* next_;
  std::vector<State> saved_;
};

// Text into a value, by the text rules above. A value holds each key once,
// so of repeated keys the last is kept, as a record keeps its unknown
// members. Fails with a json::JsonError whose message ends with the position.
Result<Value> parse(std::string_view text);

}  // namespace ferrolune::json
