// The error texts of JSON reading, shared by the text input, the value input
// and the record forms, so that one mistake reads the same whichever source
// it came from; and the position that a text error ends with.
//
// Callers may show these texts to a person and tests pin them, so each one
// is fixed: change a text only together with everything that pins it.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace ferrolune::json {

struct Number;

namespace msg {

// `message` with the position reached after `read` (the text from its start
// up to the fault): "{message} at line {} column {}", the line counted from 1
// and the column in bytes read on that line, so 0 right after a line end.
std::string with_position(std::string_view message, std::string_view read);

// "integer `5`", "floating point `2.5`", "null", "string \"a\"", "sequence",
// "map", ...: what was found, for invalid type and invalid value.
std::string found(const Number& n);
std::string found(const Value& v);
std::string found_string(std::string_view s);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(size_t n, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, const std::string_view* names, size_t count);
std::string unknown_variant(std::string_view name, const std::string_view* names, size_t count);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::string_view* names, size_t count);
// "3 elements in sequence", "1 element in sequence".
std::string elements_in_sequence(size_t n);

}  // namespace msg
}  // namespace ferrolune::json
