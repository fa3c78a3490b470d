// The front end's way of asking the background agent: `ask_and_wait` (see
// agent/shared/client.h) with a reply's text `error` turned into the
// failure, and the helpers that read what came back.
//
// Main thread of the front end; no state of its own.
#pragma once

#include <optional>
#include <string_view>

#include "agent/shared/client.h"
#include "base/error.h"
#include "core/json/json_value.h"
#include "core/state/state_folder.h"

namespace ferrolune::main {

// Failure, no agent (none), or the reply. A reply object whose `error` is a
// text is a failure with exactly that text.
Result<std::optional<json::Value>> ask_agent(json::Value request,
                                             const config::Home& home = config::real_home());
// The step after the exchange, for a reply in hand.
Result<std::optional<json::Value>> reply_outcome(std::optional<json::Value> reply);

// The member `key` of a reply object, taken out of it; null when the reply
// is not an object or has no such member, so that the record reader refuses
// a reply that doesn't hold what was asked for.
json::Value take_member(json::Value& reply, std::string_view key);

}  // namespace ferrolune::main
