// `ferrolune trust-clock`: this computer's clock is right. Asks the agent
// first and, when none answers, accepts on the backup opened here. Main
// thread only.
#pragma once

#include "cli/commands/command.h"

namespace ferrolune::main {

Result<void> trust_clock_command();

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct TrustClock {
  static CommandDecl decl() {
    return declare("trust-clock", "TrustClock",
                   "This computer's date and time are right, so tidying can let go of what they say "
                   "is due");
  }
  static Result<TrustClock> read(const Reader&) { return TrustClock{}; }
  bool app_only() const { return true; }
  Result<void> run(const Gate&) const { return main::trust_clock_command(); }
};

}  // namespace ferrolune::cli::cmd
