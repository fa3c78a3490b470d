/*
 * Sends the agent a request and turns a missing answer into a failure, with no fallback to local
 * work.
 */
#include "cli/commands/running_agent.h"

#include "cli/console/ask.h"

namespace ferrolune::main {

Result<json::Value> ask_running_agent(json::Value request, const config::Home& home) {
  std::optional<json::Value> reply = FL_TRY(ask_agent(std::move(request), home));
  if (!reply) return fail("{}", kNoAgentToChange);
  return std::move(*reply);
}

}  // namespace ferrolune::main
