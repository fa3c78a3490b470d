// The front end's way of asking the background agent: `ask_and_wait` (see
// agent/shared/client.h) with a reply's text `error` turned into the
// failure; `ask_for`, which sends a command's request record and reads its
// reply record; `ask_briefly`, the same over the 5-second `daemon::ask`;
// and `ask_or_here`, which every command that does the agent's work itself
// when none answers goes through. The commands read every reply through its
// record, never by its keys.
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
Result<std::optional<json::Value>> reply_outcome(std::optional<json::Value> reply);

// What a front end says while it waits for an agent that is starting.
inline constexpr std::string_view kAgentStarting =
    "The background agent is starting. Waiting for it to answer...";

// Says kAgentStarting on standard error.
void say_agent_starting();

// `daemon::ask_and_wait`, saying kAgentStarting on standard error when it
// waits for an agent that is starting.
Result<std::optional<json::Value>> ask_agent_and_wait(const json::Value& request,
                                                      const config::Home& home,
                                                      daemon::HangUp* hang_up = nullptr);

// A reply to command C read as its reply record: none for no reply; the
// agent's text `error`, or a reply that doesn't read as the record, is the
// failure.
template <records::Cmd C>
Result<std::optional<records::ReplyOf<C>>> read_reply(std::optional<json::Value> reply) {
  using Reply = records::ReplyOf<C>;
  std::optional<json::Value> answer = FL_TRY(reply_outcome(std::move(reply)));
  if (!answer) return std::optional<Reply>();
  return std::optional<Reply>(FL_TRY(json::deserialize_value<Reply>(std::move(*answer))));
}

// The same for a command that shows what a reply holds and never fails on
// its shape: a reply that doesn't read as the record reads as an empty one.
// The agent's text `error` is still the failure.
template <records::Cmd C>
Result<std::optional<records::ReplyOf<C>>> read_shown(std::optional<json::Value> reply) {
  using Reply = records::ReplyOf<C>;
  std::optional<json::Value> answer = FL_TRY(reply_outcome(std::move(reply)));
  if (!answer) return std::optional<Reply>();
  return std::optional<Reply>(json::deserialize_value<Reply>(std::move(*answer)).value_or(Reply{}));
}

// The request of a command with records of its own (core/records/shapes.h)
// sent to the agent, and its reply read as the command's reply record; none
// when no agent answers.
// `hang_up`, when given, may hang up on the question from another thread.
template <records::Cmd C>
Result<std::optional<records::ReplyOf<C>>> ask_for(const records::RequestOf<C>& request,
                                                   const config::Home& home = config::real_home(),
                                                   daemon::HangUp* hang_up = nullptr) {
  return read_reply<C>(
      FL_TRY(ask_agent_and_wait(records::request_of<C>(request), home, hang_up)));
}

// The same over `daemon::ask`, for a request that only looks or nudges and
// would rather find no agent than wait (none also when the agent is silent
// for 5 s or the connection breaks), read as `read_shown` reads it.
template <records::Cmd C>
Result<std::optional<records::ReplyOf<C>>> ask_briefly(
    const records::RequestOf<C>& request, const config::Home& home = config::real_home()) {
  return read_shown<C>(daemon::ask(records::request_of<C>(request), home, say_agent_starting));
}

// An answer to C as the agent sent it, for printing as it came, and as read
// for showing: its record, empty where the reply doesn't read as one (the
// agent's `error` included, which a command that never fails passes over).
template <records::Cmd C>
struct Answer {
  json::Value sent;
  records::ReplyOf<C> read;
};

// `ask_briefly` for a command that never fails on what the agent answers;
// none when no agent answers.
template <records::Cmd C>
std::optional<Answer<C>> ask_to_show(const records::RequestOf<C>& request,
                                     const config::Home& home = config::real_home()) {
  using Reply = records::ReplyOf<C>;
  std::optional<json::Value> sent =
      daemon::ask(records::request_of<C>(request), home, say_agent_starting);
  if (!sent) return std::nullopt;
  Reply read = json::deserialize_value<Reply>(*sent).value_or(Reply{});
  return Answer<C>{std::move(*sent), std::move(read)};
}

// Whether an agent answers at all, whatever it says.
bool agent_answers(const config::Home& home = config::real_home());

// The same for a command that the front end also does itself: only when no
// agent answers does `here` do the work in this process, giving the same
// reply record (from the function in agent/shared the agent's handler calls
// too). An agent's error or a reply that doesn't read is the failure: the
// work is never done twice.
template <records::Cmd C, class Here>
Result<records::ReplyOf<C>> ask_or_here(const records::RequestOf<C>& request, Here&& here,
                                        const config::Home& home = config::real_home(),
                                        daemon::HangUp* hang_up = nullptr) {
  std::optional<records::ReplyOf<C>> reply = FL_TRY(ask_for<C>(request, home, hang_up));
  if (reply) return std::move(*reply);
  return here();
}

}  // namespace ferrolune::main
