// `ferrolune uninstall`: take Ferrolune off this computer; the backup stays.
// Only the app may do it; anyone may ask for the plan.
#pragma once

#include "agent/shared/uninstall_plan.h"
#include "base/error.h"
#include "cli/commands/command.h"

namespace ferrolune::main {

// With `plan_only` prints the plan as JSON and changes nothing; otherwise
// shows it, asks for its word at the terminal (any other answer ends the
// process with status 1 and "Nothing was changed."), stops the agent and
// removes what the plan lists, keeping the backup.
Result<void> uninstall_command(bool plan_only);
Result<void> uninstall_run(const uninstall::Places& places);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Uninstall {
  bool plan = false;

  static CommandDecl decl() {
    return declare("uninstall", "Uninstall",
                   "Take Ferrolune off this computer. It asks first, and your backup stays where "
                   "it is",
                   {flag("plan", "Say what would go and what would stay, as JSON, and change "
                                 "nothing")});
  }
  static Result<Uninstall> read(const Reader& r) { return Uninstall{r.flag("plan")}; }
  bool app_only() const { return !plan; }
  Result<void> run(const Gate&) const { return main::uninstall_command(plan); }
};

}  // namespace ferrolune::cli::cmd
