/*
 * Turns handler results and failures into JSON values, and a value into its line; a failure given
 * as an Error passes through as_shown first, so it shows what a person should read.
 */
#include "agent/commands/reply.h"

#include <utility>

#include "base/error_kinds.h"
#include "core/json/json_writer.h"

namespace ferrolune::daemon {

json::Value error_reply(std::string message) { return json::Value{{"error", std::move(message)}}; }

json::Value failure_reply(const Error& failure) { return error_reply(as_shown(failure).full()); }

json::Value reply_of(const Result<json::Value>& result) {
  if (!result) return failure_reply(result.error());
  return *result;
}

std::string reply_line(const json::Value& reply) { return json::write_compact(reply) + "\n"; }

}  // namespace ferrolune::daemon
