// The waiting notice of `check` and `prune`: while their request waits in
// the agent's queue, a line on standard error says why, so that a command
// that seems to hang explains itself.
//
// The notice asks the agent for its status every half second and speaks
// only when the reason to wait appears or changes: "paused" first, then
// "queued behind other work"; a turn with nothing to wait for says nothing
// and lets the same reason be said again later. An agent that is there but
// slow to answer (busy with many askers) only costs the notice a turn; the
// notice ends the first time no agent is there, and otherwise with the
// process.
//
// Thread-safety: the notice shares nothing with the command's own thread;
// it only asks the agent and writes whole lines to standard error, above
// the command's progress line when one is drawn.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "core/records/status.h"
#include "platform/sleeper.h"

namespace ferrolune::main {

inline constexpr std::string_view kWaitingPaused = "Waiting while Ferrolune is paused.";
inline constexpr std::string_view kWaitingQueued = "Waiting for a backup or restore to finish.";

// What a status reply makes the notice say: nothing when nothing waits.
std::optional<std::string_view> wait_reason(const records::StatusReply& status);

// What one turn's status request heard.
struct Heard {
  enum class From { kAgent, kSilence, kNobody };
  From from = From::kNobody;
  records::StatusReply status;  // what the agent said, when it answered

  static Heard answer(records::StatusReply status) { return {From::kAgent, std::move(status)}; }
  static Heard silence() { return {From::kSilence, {}}; }
};

// The notice's loop with its sleep, its status request and its output line
// given; returns once no agent is there.
void wait_notice(const platform::Sleeper& sleeper, const std::function<Heard()>& ask_status,
                 const std::function<void(std::string_view)>& say);
// The same against this user's agent, writing to standard error.
void wait_notice();

// Starts `wait_notice` on a detached thread; the caller goes on at once.
void spawn_wait_notice();

}  // namespace ferrolune::main
