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

Result<std::optional<json::Value>> ask_agent(json::Value request, const config::Home& home) {
  std::optional<json::Value> reply = FL_TRY(daemon::ask_and_wait(request, home));
  return reply_outcome(std::move(reply));
}

}  // namespace ferrolune::main
