// Values read out of an agent's reply where one of another kind than
// expected counts as absent: a missing member, a text that isn't one, a list
// that isn't one. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"

namespace ferrolune::main {

// `value[key]`, or null when `value` is no object or has no such member.
const json::Value& member(const json::Value& value, std::string_view key);

std::optional<std::string> text_of(const json::Value& value);

// The text at `value[key]`, or "" when there is none.
std::string text_at(const json::Value& value, std::string_view key);

// A member that should be a list: any other kind is an empty one.
std::vector<json::Value> list_of(const json::Value& reply, std::string_view key);

}  // namespace ferrolune::main
