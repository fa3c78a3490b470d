// `ferrolune continue-as-this-mac`: this computer is a copy of another one,
// and that's fine. Asks the agent first and, when none answers, accepts on
// the backup opened here. Main thread only.
#pragma once

#include "cli/commands/command.h"

namespace ferrolune::main {

Result<void> continue_as_this_mac_command();

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct ContinueAsThisMac {
  static CommandDecl decl() {
    return declare("continue-as-this-mac", "ContinueAsThisMac",
                   "This computer is a copy of another one, and that's fine. Stop saying so");
  }
  static Result<ContinueAsThisMac> read(const Reader&) { return ContinueAsThisMac{}; }
  bool app_only() const { return true; }
  Result<void> run(const Gate&) const { return main::continue_as_this_mac_command(); }
};

}  // namespace ferrolune::cli::cmd
