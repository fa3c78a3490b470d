// `ferrolune reclaim`: give back the local space that's only a copy of what's
// in storage. Asks the agent first and, when none answers, gives it back
// here. Main thread only.
#pragma once

#include "cli/commands/command.h"

namespace ferrolune::main {

Result<void> reclaim_command();

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Reclaim {
  static CommandDecl decl() {
    return declare("reclaim", "Reclaim",
                   "Give back the space that's only a copy of what's in storage");
  }
  static Result<Reclaim> read(const Reader&) { return Reclaim{}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::reclaim_command(); }
};

}  // namespace ferrolune::cli::cmd
