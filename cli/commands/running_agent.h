// Settings that only the running agent applies (`drives`, `network`,
// `quiet-hours`): the front end never edits them itself, so each asks the
// agent and fails when none answers, even just to show. The agent's own
// refusals are the command's failures. Main thread only.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "agent/shared/agent_start.h"
#include "base/error.h"
#include "cli/console/ask.h"
#include "core/records/shapes.h"
#include "core/state/state_folder.h"

namespace ferrolune::main {

// That none answers, with the way to start the agent that works here.
inline Error no_agent_to_change(const config::Home& home) {
  Result<std::string> start = daemon::agent_start_command(home);
  return Error::text(fmt::format("the background agent isn't running, so nothing can be changed. "
                                "Start it with {}, and try again",
                                start ? *start : std::string("`ferrolune daemon`")));
}

// The agent's reply to command C as its record, read as `read_shown` reads
// it; `no_agent_to_change` when none answers.
template <records::Cmd C>
Result<records::ReplyOf<C>> ask_running_agent(const records::RequestOf<C>& request,
                                              const config::Home& home) {
  std::optional<records::ReplyOf<C>> reply = FL_TRY(
      read_shown<C>(FL_TRY(ask_agent_and_wait(records::request_of<C>(request), home))));
  if (!reply) return std::unexpected(no_agent_to_change(home));
  return std::move(*reply);
}

}  // namespace ferrolune::main
