// Reading one member of a JSON object whose shape isn't promised (a reply
// from another process, an answer from a service): each reader gives the
// member only when the value is an object and the member has the type
// asked for, and none otherwise, so that a missing or mistyped member is
// simply absent. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace ferrolune::json {

// The member itself, of any type; null when there is none.
const Value* member(const Value& value, std::string_view key);

std::optional<std::string> text_member(const Value& value, std::string_view key);
std::optional<uint64_t> unsigned_member(const Value& value, std::string_view key);

}  // namespace ferrolune::json
