// `ferrolune health` (hidden): for an update, whether this version can do its
// job on this computer.
#pragma once

#include "cli/commands/command.h"
#include "update/health.h"

namespace ferrolune::cli::cmd {

struct Health {
  static CommandDecl decl() {
    return hidden(declare("health", "Health",
                          "For an update: whether this version can do its job on this computer. "
                          "Changes nothing"));
  }
  static Result<Health> read(const Reader&) { return Health{}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return update::health(); }
};

}  // namespace ferrolune::cli::cmd
