// `ferrolune prune`: apply retention and give storage space back. The work
// is in upkeep.cc.
#pragma once

#include "cli/commands/upkeep.h"
#include "cli/commands/command.h"

namespace ferrolune::cli::cmd {

struct Prune {
  static CommandDecl decl() {
    return declare("prune", "Prune",
                   "Apply retention and reclaim space");
  }
  static Result<Prune> read(const Reader&) { return Prune{}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::prune_command(); }
};

}  // namespace ferrolune::cli::cmd
