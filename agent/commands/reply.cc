#include "agent/commands/reply.h"

#include <utility>

#include "core/json/json_writer.h"

namespace ferrolune::daemon {

json::Value error_reply(std::string message) { return json::Value{{"error", std::move(message)}}; }

json::Value reply_of(const Result<json::Value>& result) {
  if (!result) return error_reply(result.error().full());
  return *result;
}

std::string reply_line(const json::Value& reply) { return json::write_compact(reply) + "\n"; }

}  // namespace ferrolune::daemon
