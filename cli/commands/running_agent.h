// Settings that only the running agent applies (`drives`, `network`,
// `quiet-hours`): the front end never edits them itself, so each asks the
// agent and fails when none answers, even just to show. The agent's own
// refusals are the command's failures. Main thread only.
#pragma once

#include <string_view>

#include "base/error.h"
#include "core/json/json_value.h"
#include "core/state/state_folder.h"

namespace ferrolune::main {

inline constexpr std::string_view kNoAgentToChange =
    "the background agent isn't running, so nothing can be changed. Start it with `systemctl "
    "--user start com.ferrolune.agent.service`, or run `ferrolune daemon`, and try again";

// The agent's reply to `request`; kNoAgentToChange when none answers.
Result<json::Value> ask_running_agent(json::Value request, const config::Home& home);

}  // namespace ferrolune::main
