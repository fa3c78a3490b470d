// `ferrolune continue-as-this-mac`: this computer is a copy of another one,
// and that's fine. The work is in accept.cc.
#pragma once

#include "cli/commands/accept.h"
#include "cli/commands/command.h"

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
