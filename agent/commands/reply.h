// Replies on the control connection: a handler's result made into the value
// sent back, and the line that carries it.
//
// A failure goes back as an object whose only key is "error", holding the
// failure's message followed by each of its causes, joined by ": "; one put
// into words (InWords) holds the words without what lies beneath them.
//
// Pure functions; thread-safe.
#pragma once

#include <string>

#include "base/error.h"
#include "core/json/json_record.h"
#include "core/json/json_value.h"

namespace ferrolune::daemon {

json::Value error_reply(std::string message);
json::Value failure_reply(const Error& failure);
json::Value reply_of(const Result<json::Value>& result);
// The reply to a typed result: its record's JSON form, or its failure.
template <class T>
json::Value record_reply(const Result<T>& result) {
  if (!result) return failure_reply(result.error());
  return reply_of(json::serialize_value(*result));
}

// The value's compact JSON text and one "\n"; objects list their keys in
// byte order.
std::string reply_line(const json::Value& reply);

}  // namespace ferrolune::daemon
