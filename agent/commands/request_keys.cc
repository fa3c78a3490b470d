#include "agent/commands/request_keys.h"

namespace ferrolune::daemon {
namespace {

const json::Value* member(const json::Value& rest, std::string_view key) {
  if (!rest.is_object()) return nullptr;
  auto it = rest.find(key);
  return it == rest.end() ? nullptr : &*it;
}

}  // namespace

std::optional<uint64_t> unsigned_key(const json::Value& rest, std::string_view key) {
  const json::Value* value = member(rest, key);
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return value->get<uint64_t>();
}

std::optional<std::string> text_key(const json::Value& rest, std::string_view key) {
  const json::Value* value = member(rest, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<restore::At> point_of(const records::Command& request) {
  if (!request.seq) return std::nullopt;
  return restore::At{*request.seq, request.snapshot};
}

}  // namespace ferrolune::daemon
