// `ferrolune network [block [--name NAME] | unblock NAME]`: the networks
// backups don't run on. Only the app may change them; anyone may look.
// Shown and changed only through the running agent (running_agent.h). Main
// thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/commands/command.h"
#include "core/records/status.h"
#include "core/state/state_folder.h"

namespace ferrolune::cli::cmd {

// Declared ahead because network_command takes it by reference, while its own inline run calls
// network_command and so needs that declared first.
struct Network;

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

// Fails when the agent can't be asked, or when the name to unblock isn't listed. `home` is a
// parameter so that a caller can name a state folder other than the real one.
Result<void> network_command(const cli::cmd::Network& command,
                             const config::Home& home = config::real_home());

// One line per blocked network in the reply's order, or a sentence saying there are none, then the
// hold's note if it has one.
std::string networks_text(const records::StatusReply& reply);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

// With no name given, the request goes to the agent with the name left empty.
struct Block { std::optional<std::string> name; };
struct Unblock { std::string name; };
using NetworkCommand = std::variant<Block, Unblock>;

// An empty `command` means that only the list was asked for.
struct Network {
  std::optional<NetworkCommand> command;

  static CommandDecl decl() {
    CommandDecl c = declare("network", "Network",
                            "Networks backups don't run on. Metered ones are left alone with "
                            "nothing set");
    // `read` compares these names as strings. One renamed or added here alone would fall through
    // to its last return, and the command would list the networks without changing anything.
    c.subcommands = {
        declare("block", "Block", "Don't back up on the network this computer is on now",
                {option("name", kText, kOptional,
                        "What to call it. Ferrolune can't read a network's name without asking "
                        "for your location")}),
        declare("unblock", "Unblock",
                "Back up on this network again. Give its name as `ferrolune network` lists it",
                {positional("name", kText, kRequired, "Its name as `ferrolune network` lists it")}),
    };
    return c;
  }
  static Result<Network> read(const Reader& r) {
    const Matches* sub = r.sub();
    // Null when no subcommand was typed: the plain listing.
    if (sub == nullptr) return Network{};
    Reader s(*sub);
    if (sub->cmd->name == "block") return Network{Block{s.optional<std::string>("name")}};
    if (sub->cmd->name == "unblock") return Network{Unblock{FL_TRY(s.required<std::string>("name"))}};
    return Network{};
  }
  // True for `network block` and `network unblock`, false for a bare `network`, which only looks.
  bool app_only() const { return command.has_value(); }
  Result<void> run(const Gate&) const { return main::network_command(*this); }
};

}  // namespace ferrolune::cli::cmd
