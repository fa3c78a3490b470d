// `ferrolune drives [add NAME | skip NAME]`: the external drives in the
// backup and those waiting for an answer. Only the app may answer; anyone
// may look.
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

struct Drives;

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

inline constexpr std::string_view kDrivesNotBackedUp =
    "external drives aren't backed up yet, only this computer's own disk";

Result<void> drives_command(const cli::cmd::Drives& command,
                            const config::Home& home = config::real_home());

// The id of the drive called `name` in a status reply: the only one so
// named, or of several the only one plugged in.
Result<std::string> find_drive(const records::StatusReply& status, std::string_view name);

std::string drives_text(const records::StatusReply& reply);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Add { std::string name; };
struct Skip { std::string name; };
using DrivesCommand = std::variant<Add, Skip>;

struct Drives {
  std::optional<DrivesCommand> command;

  static ArgDecl drive_name() {
    return positional("name", kText, kRequired, "The drive's name, as `drives` lists it");
  }

  static CommandDecl decl() {
    CommandDecl c = declare("drives", "Drives",
                            "External drives: which are in the backup, and which are waiting for "
                            "an answer");
    c.subcommands = {
        declare("add", "Add", "Back this drive up whenever it's plugged in",
                {drive_name()}),
        declare("skip", "Skip", "Leave this drive out", {drive_name()}),
    };
    return c;
  }
  static Result<Drives> read(const Reader& r) {
    const Matches* sub = r.sub();
    if (sub == nullptr) return Drives{};
    Reader s(*sub);
    if (sub->cmd->name == "add") return Drives{Add{FL_TRY(s.required<std::string>("name"))}};
    if (sub->cmd->name == "skip") return Drives{Skip{FL_TRY(s.required<std::string>("name"))}};
    return Drives{};
  }
  bool app_only() const { return command.has_value(); }
  Result<void> run(const Gate&) const { return main::drives_command(*this); }
};

}  // namespace ferrolune::cli::cmd
