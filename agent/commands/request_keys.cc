/*
 * Reads request keys through the shared JSON member reader and the restore's own snapshot naming,
 * adding no rules here.
 */
#include "agent/commands/request_keys.h"

#include "core/json/json_members.h"

namespace ferrolune::daemon {

std::optional<uint64_t> unsigned_key(const json::Value& rest, std::string_view key) {
  return json::unsigned_member(rest, key);
}

std::optional<restore::At> point_of(const records::Command& request) {
  return restore::At::named(request.seq, request.snapshot);
}

}  // namespace ferrolune::daemon
