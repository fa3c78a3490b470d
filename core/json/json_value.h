// The JSON value of the record forms: the tree that `serialize_value` builds
// and `deserialize_value` reads.
//
// A value is null, a boolean, a number, a string, an array or an object.
// Numbers are held as an unsigned 64-bit integer, a signed 64-bit integer
// (negative numbers only, when built by this module) or a double. An object
// keeps its members in ascending byte order of the keys whatever order they
// were inserted in, and holds each key once.
//
// The container is nlohmann::json (its object is a std::map ordered by byte
// comparison of std::string). Only the container is used: nlohmann's own
// parser and printer differ from the forms of the records in texts, number
// forms and duplicate handling, so texts are always read with json::parse and
// written with json::write_compact / json::write_pretty.
//
// Values are plain data: not thread-safe for concurrent mutation.
#pragma once

#include <nlohmann/json.hpp>

namespace ferrolune::json {

using Value = nlohmann::json;

// Nesting of arrays and objects that a text may have: the 128th level fails.
inline constexpr size_t kMaxDepth = 128;

}  // namespace ferrolune::json
