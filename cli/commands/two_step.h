// `ferrolune two-step on|off`: a code from an authenticator app as well as
// the e-mailed one when signing in. Signs in at the terminal first, to the
// account the settings name; questions go to standard error. Main thread
// only.
#pragma once

#include <variant>

#include "cli/commands/command.h"

namespace ferrolune::cli::cmd {

struct On {};
struct Off {};
using TwoStepCommand = std::variant<On, Off>;

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

Result<void> two_step(const cli::cmd::TwoStepCommand& choice);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct TwoStep {
  TwoStepCommand command;

  static CommandDecl decl() {
    CommandDecl c = declare("two-step", "TwoStep",
                            "Ask for a code from an authenticator app when signing in, as well as "
                            "the emailed one");
    c.subcommand_required = true;
    c.subcommands = {declare("on", "On", "Turn it on. You'll need an authenticator app"),
                     declare("off", "Off", "Turn it off")};
    return c;
  }
  static Result<TwoStep> read(const Reader& r) {
    const Matches* sub = r.sub();
    if (sub == nullptr) return missing_subcommand();
    if (sub->cmd->name == "on") return TwoStep{On{}};
    if (sub->cmd->name == "off") return TwoStep{Off{}};
    return unrecognized(sub->cmd->name);
  }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::two_step(command); }
};

}  // namespace ferrolune::cli::cmd
