// `ferrolune access`: whether this process can reach the folders the system
// keeps behind a special permission, as "yes", "no" or "unknown" on a line
// of its own. The agent runs it as a fresh child to learn what a new process
// would be allowed. Main thread only; no state.
#pragma once

#include "base/error.h"
#include "cli/commands/command.h"

namespace ferrolune::main {

Result<void> access_command();

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Access {
  static CommandDecl decl() {
    return hidden(declare("access", "Access",
                          "Whether this process can reach what the system keeps behind a special "
                          "permission: yes, no or unknown. Linux has no such permission, so it's "
                          "yes"));
  }
  static Result<Access> read(const Reader&) { return Access{}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::access_command(); }
};

}  // namespace ferrolune::cli::cmd
