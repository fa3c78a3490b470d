/*
 * Builds error texts from what a reader met and what it wanted. The found overloads and
 * found_string turn a number or value into a short phrase, which invalid_type and invalid_value
 * then place in a sentence. unknown_field and unknown_variant get the wording of a non-empty name
 * list from one_of, and with_position appends the place to a message already made. Nothing is kept
 * between calls, and a name list is a pointer and a count that must agree.
 */
#include "core/json/json_messages.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

namespace ferrolune::json::msg {

std::string with_position(std::string_view message, std::string_view read) {
  size_t line = 1 + static_cast<size_t>(std::count(read.begin(), read.end(), '\n'));
  size_t last_end = read.rfind('\n');
  size_t column = last_end == std::string_view::npos ? read.size() : read.size() - last_end - 1;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string found(const Number& n) {
  // The kind decides which of u, i and f is read; F64 leaves the switch for the return below it.
  switch (n.kind) {
    case Number::Kind::U64:
      return fmt::format("integer `{}`", n.u);
    case Number::Kind::I64:
      return fmt::format("integer `{}`", n.i);
    case Number::Kind::F64:
      break;
  }
  return fmt::format("floating point `{}`", format_double(n.f));
}

std::string found(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", format_double(v.get<double>()));
    case Value::value_t::string:
      return found_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    // Takes the library's remaining types, binary and discarded, which have no JSON text form.
    default:
      return "any valid JSON value";
  }
}

std::string found_string(std::string_view s) {
  std::string out = "string ";
  append_string(out, s);
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

std::string one_of(const std::string_view* names, size_t count) {
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // A count of 0 would end as a bare "one of ", so unknown_field and unknown_variant answer that
  // case before calling.
  std::string out = "one of ";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string unknown_field(std::string_view name, const std::string_view* names, size_t count) {
  if (count == 0) return fmt::format("unknown field `{}`, there are no fields", name);
  return fmt::format("unknown field `{}`, expected {}", name, one_of(names, count));
}

std::string unknown_variant(std::string_view name, const std::string_view* names, size_t count) {
  if (count == 0) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, one_of(names, count));
}

std::string elements_in_sequence(size_t n) {
  // Only 1 is singular; zero gives "0 elements in sequence".
  return n == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", n);
}

}  // namespace ferrolune::json::msg
