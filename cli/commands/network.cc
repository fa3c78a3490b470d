/*
 * Shows and changes the blocked networks by asking the running agent. Each request is answered
 * with a StatusReply, which networks_text turns into the text printed, so what is shown after a
 * change is the agent's state and not a guess made here.
 */
#include "cli/commands/network.h"

#include <fmt/format.h>

#include "cli/commands/running_agent.h"
#include "cli/console/output.h"
#include "core/records/shapes.h"

namespace ferrolune::main {
namespace {

using records::Cmd;

// The agent unblocks by id while a person types a name, so the status is fetched first to find
// one. Only the first entry with that name is unblocked: with two called "Cafe", a second run is
// needed for the other.
Result<void> unblock(const std::string& name, const config::Home& home) {
  const records::StatusReply status = FL_TRY(ask_running_agent<Cmd::Status>({}, home));
  for (const config::BlockedNetwork& n : status.blocked_networks) {
    // An entry that didn't read has no id to name.
    if (n.name != name || n.id.empty()) continue;
    cli::print(networks_text(FL_TRY(ask_running_agent<Cmd::NetworkUnblock>({n.id}, home))));
    return {};
  }
  return fail("no network is blocked under the name {}", name);
}

}  // namespace

std::string networks_text(const records::StatusReply& status) {
  std::string out = status.blocked_networks.empty() ? "No networks are blocked.\n" : "";
  for (const config::BlockedNetwork& n : status.blocked_networks) {
    out += fmt::format("Blocked: {}\n", n.name);
  }
  // The hold's note is added whether or not any network is blocked.
  if (status.hold && status.hold->note) out += *status.hold->note + "\n";
  return out;
}

Result<void> network_command(const cli::cmd::Network& command, const config::Home& home) {
  records::StatusReply reply;
  if (!command.command) {
    reply = FL_TRY(ask_running_agent<Cmd::Status>({}, home));
  } else if (const auto* block = std::get_if<cli::cmd::Block>(&*command.command)) {
    reply = FL_TRY(ask_running_agent<Cmd::NetworkBlock>({block->name}, home));
  } else {
    return unblock(std::get<cli::cmd::Unblock>(*command.command).name, home);
  }
  cli::print(networks_text(reply));
  return {};
}

}  // namespace ferrolune::main
