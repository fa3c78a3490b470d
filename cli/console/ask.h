// The front end's way of asking the background agent: `ask_and_wait` (see
// agent/shared/client.h) with a reply's text `error` turned into the
// failure; `ask_for`, which sends a command's request record and reads its
// reply record; and `ask_or_here`, which every command that does the
// agent's work itself when none answers goes through.
//
// Main thread of the front end; no state of its own.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "agent/shared/client.h"
#include "base/error.h"
#include "core/json/json_record.h"
#include "core/json/json_value.h"
#include "core/records/shapes.h"
#include "core/state/state_folder.h"

namespace ferrolune::main {

// What the commands that only talk to the agent say when none answers.
inline constexpr std::string_view kAgentNotRunning = "The background agent isn't running.\n";

// Failure, no agent (none), or the reply. A reply object whose `error` is a
// text is a failure with exactly that text.
Result<std::optional<json::Value>> ask_agent(json::Value request,
                                             const config::Home& home = config::real_home());
// The step after the exchange, for a reply in hand.
Result<std::optional<json::Value>> reply_outcome(std::optional<json::Value> reply);

// The request of a command with records of its own (core/records/shapes.h)
// sent to the agent, and its reply read as the command's reply record; none
// when no agent answers.
template <records::Cmd C>
Result<std::optional<records::ReplyOf<C>>> ask_for(const records::RequestOf<C>& request,
                                                   const config::Home& home = config::real_home()) {
  using Reply = records::ReplyOf<C>;
  std::optional<json::Value> reply = FL_TRY(ask_agent(records::request_of<C>(request), home));
  if (!reply) return std::optional<Reply>();
  return std::optional<Reply>(FL_TRY(json::deserialize_value<Reply>(std::move(*reply))));
}

// The same for a command that the front end also does itself: only when no
// agent answers does `here` do the work in this process, giving the same
// reply record (from the function in agent/shared the agent's handler calls
// too). An agent's error or a reply that doesn't read is the failure: the
// work is never done twice.
template <records::Cmd C, class Here>
Result<records::ReplyOf<C>> ask_or_here(const records::RequestOf<C>& request, Here&& here,
                                        const config::Home& home = config::real_home()) {
  std::optional<records::ReplyOf<C>> reply = FL_TRY(ask_for<C>(request, home));
  if (reply) return std::move(*reply);
  return here();
}

}  // namespace ferrolune::main
