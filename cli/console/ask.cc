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

json::Value take_member(json::Value& reply, std::string_view key) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  return it == reply.end() ? json::Value(nullptr) : std::move(*it);
}

uint64_t count_member(const json::Value& reply, const char* key) {
  if (!reply.is_object() || !reply.contains(key) || !reply[key].is_number_unsigned()) return 0;
  return reply[key].get<uint64_t>();
}

}  // namespace ferrolune::main
