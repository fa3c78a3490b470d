// `ferrolune trust`: accept what's in storage after it showed less than this
// computer remembers. Asks the agent first and, when none answers, accepts
// on the backup opened here. Main thread only.
#pragma once

#include "cli/commands/command.h"

namespace ferrolune::main {

Result<void> trust_command();

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Trust {
  static CommandDecl decl() {
    return declare("trust", "Trust",
                   "Accept what's in storage, after it showed less than this computer remembers");
  }
  static Result<Trust> read(const Reader&) { return Trust{}; }
  bool app_only() const { return true; }
  Result<void> run(const Gate&) const { return main::trust_command(); }
};

}  // namespace ferrolune::cli::cmd
