// The front end's way of asking the background agent: `ask_and_wait` (see
// agent/shared/client.h) with a reply's text `error` turned into the
// failure, the helpers that read what came back, and `ask_or_here`, which
// every command that does the agent's work itself when none answers goes
// through.
//
// Main thread of the front end; no state of its own.
#pragma once

#include <cstdint>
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

// The member `key` of a reply object, taken out of it; null when the reply
// is not an object or has no such member, so that the record reader refuses
// a reply that doesn't hold what was asked for.
json::Value take_member(json::Value& reply, std::string_view key);

// Readers of a reply for `ask_or_here`: the whole reply as a T, or its
// member `key` as a T.
template <class T>
Result<T> read_whole(json::Value reply) {
  return json::deserialize_value<T>(std::move(reply));
}
template <class T>
auto read_member(std::string_view key) {
  return [key](json::Value reply) -> Result<T> {
    return json::deserialize_value<T>(take_member(reply, key));
  };
}
// The count a reply holds in `key`; 0 when it holds none.
uint64_t count_member(const json::Value& reply, const char* key);
inline auto read_count(const char* key) {
  return [key](const json::Value& reply) -> Result<uint64_t> { return count_member(reply, key); };
}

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

// Asks the agent (`ask_agent`) and reads its reply with `read`; only when no
// agent answers does `here` do the work in this process. An agent's error
// or a reply `read` refuses is the failure: the work is never done twice.
template <class T, class Read, class Here>
Result<T> ask_or_here(json::Value request, Read&& read, Here&& here,
                      const config::Home& home = config::real_home()) {
  std::optional<json::Value> reply = FL_TRY(ask_agent(std::move(request), home));
  if (reply) return read(std::move(*reply));
  return here();
}

}  // namespace ferrolune::main
