// `ferrolune uninstall`: take Ferrolune off this computer; the backup stays.
// Only the app may do it; anyone may ask for the plan.
#pragma once

#include "cli/commands/command.h"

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
};

}  // namespace ferrolune::cli::cmd
