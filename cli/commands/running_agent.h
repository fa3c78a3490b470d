// Settings that only the running agent applies (`drives`, `network`,
// `quiet-hours`): the front end never edits them itself, so each asks the
// agent and fails when none answers, even just to show. The agent's own
// refusals are the command's failures. Main thread only.
#pragma once

#include <string_view>

#include "base/error.h"
#include "cli/console/ask.h"
#include "core/records/shapes.h"
#include "core/state/state_folder.h"

namespace ferrolune::main {

inline constexpr std::string_view kNoAgentToChange =
    "the background agent isn't running, so nothing can be changed. Start it with `systemctl "
    "--user start com.ferrolune.agent.service`, or run `ferrolune daemon`, and try again";

// The agent's reply to command C as its record, read as `read_shown` reads
// it; kNoAgentToChange when none answers.
template <records::Cmd C>
Result<records::ReplyOf<C>> ask_running_agent(const records::RequestOf<C>& request,
                                              const config::Home& home) {
  std::optional<records::ReplyOf<C>> reply = FL_TRY(
      read_shown<C>(FL_TRY(ask_agent_and_wait(records::request_of<C>(request), home))));
  if (!reply) return fail("{}", kNoAgentToChange);
  return std::move(*reply);
}

}  // namespace ferrolune::main
