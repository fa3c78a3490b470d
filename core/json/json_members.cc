/*
 * Both typed readers build on member(), so a null from it covers a non-object and an absent key
 * alike.
 */
#include "core/json/json_members.h"

namespace ferrolune::json {

const Value* member(const Value& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Value& value, std::string_view key) {
  const Value* m = member(value, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<uint64_t> unsigned_member(const Value& value, std::string_view key) {
  const Value* m = member(value, key);
  // A negative or floating point number, such as -1 or 5.0, gives none instead of being converted.
  if (m == nullptr || !m->is_number_unsigned()) return std::nullopt;
  return m->get<uint64_t>();
}

}  // namespace ferrolune::json
