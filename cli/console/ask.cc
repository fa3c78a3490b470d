#include "cli/console/ask.h"

#include <string>

namespace ferrolune::main {

Result<std::optional<json::Value>> reply_outcome(std::optional<json::Value> reply) {
  if (reply && reply->is_object()) {
    auto error = reply->find("error");
    if (error != reply->end() && error->is_string()) {
      return fail(Error::text(error->get<std::string>()));
    }
  }
  return reply;
}

bool agent_answers(const config::Home& home) {
  return ask_to_show<records::Cmd::Status>({}, home).has_value();
}

}  // namespace ferrolune::main
