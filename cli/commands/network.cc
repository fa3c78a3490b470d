#include "cli/commands/network.h"

#include <fmt/format.h>

#include <vector>

#include "cli/commands/reply_values.h"
#include "cli/commands/running_agent.h"
#include "cli/console/output.h"
#include "core/records/shapes.h"

namespace ferrolune::main {
namespace {

using records::Cmd;

Result<void> unblock(const std::string& name, const config::Home& home) {
  json::Value status = FL_TRY(ask_running_agent(records::request_of<Cmd::Status>({}), home));
  for (const json::Value& n : list_of(status, "blocked_networks")) {
    if (text_of(member(n, "name")) != name) continue;
    std::optional<std::string> id = text_of(member(n, "id"));
    if (!id) break;
    json::Value reply =
        FL_TRY(ask_running_agent(records::request_of<Cmd::NetworkUnblock>({*id}), home));
    cli::print(networks_text(reply));
    return {};
  }
  return fail("no network is blocked under the name {}", name);
}

}  // namespace

std::string networks_text(const json::Value& reply) {
  std::vector<json::Value> blocked = list_of(reply, "blocked_networks");
  std::string out = blocked.empty() ? "No networks are blocked.\n" : "";
  for (const json::Value& n : blocked) {
    out += fmt::format("Blocked: {}\n", text_of(member(n, "name")).value_or(""));
  }
  if (auto note = text_of(member(member(reply, "hold"), "note"))) out += *note + "\n";
  return out;
}

Result<void> network_command(const cli::cmd::Network& command, const config::Home& home) {
  json::Value reply;
  if (!command.command) {
    reply = FL_TRY(ask_running_agent(records::request_of<Cmd::Status>({}), home));
  } else if (const auto* block = std::get_if<cli::cmd::Block>(&*command.command)) {
    reply = FL_TRY(ask_running_agent(records::request_of<Cmd::NetworkBlock>({block->name}), home));
  } else {
    return unblock(std::get<cli::cmd::Unblock>(*command.command).name, home);
  }
  cli::print(networks_text(reply));
  return {};
}

}  // namespace ferrolune::main
