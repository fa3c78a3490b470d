// `ferrolune trust`: accept what's in storage after it showed less than this
// computer remembers. The work is in accept.cc.
#pragma once

#include "cli/commands/accept.h"
#include "cli/commands/command.h"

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
