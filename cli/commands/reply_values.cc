#include "cli/commands/reply_values.h"

namespace ferrolune::main {
namespace {

const json::Value kNull = nullptr;

}  // namespace

// `value[key]`, or null when `value` is no object or has no such member.
const json::Value& member(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return kNull;
  auto it = value.find(std::string(key));
  return it == value.end() ? kNull : *it;
}

std::optional<std::string> text_of(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::string text_at(const json::Value& value, std::string_view key) {
  return text_of(member(value, key)).value_or("");
}

// A member that should be a list: any other kind is an empty one.
std::vector<json::Value> list_of(const json::Value& reply, std::string_view key) {
  const json::Value& v = member(reply, key);
  return v.is_array() ? v.get<std::vector<json::Value>>() : std::vector<json::Value>{};
}

}  // namespace ferrolune::main
