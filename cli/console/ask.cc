/*
 * Turns an agent's text error into a failure and supplies the starting notice handed to the client
 * while it waits.
 */
#include "cli/console/ask.h"

#include <string>

#include "cli/console/progress_line.h"

namespace ferrolune::main {

Result<std::optional<json::Value>> reply_outcome(std::optional<json::Value> reply) {
  // {"error":"busy"} fails with "busy"; {"error":5}, a non-object or no reply passes through
  // unchanged.
  if (reply && reply->is_object()) {
    auto error = reply->find("error");
    if (error != reply->end() && error->is_string()) {
      return fail(Error::text(error->get<std::string>()));
    }
  }
  return reply;
}

void say_agent_starting() { say_on_stderr(kAgentStarting); }

Result<std::optional<json::Value>> ask_agent_and_wait(const json::Value& request,
                                                      const config::Home& home,
                                                      daemon::HangUp* hang_up) {
  return daemon::ask_and_wait(request, home, hang_up, say_agent_starting);
}

bool agent_answers(const config::Home& home) {
  // ask_to_show gives none only without a reply, so an agent answering with an error counts too.
  return ask_to_show<records::Cmd::Status>({}, home).has_value();
}

}  // namespace ferrolune::main
