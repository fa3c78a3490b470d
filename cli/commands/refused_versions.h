// `ferrolune refused-versions` (hidden): for the app, with no agent to ask,
// the versions that failed here.
#pragma once

#include "cli/commands/command.h"

namespace ferrolune::cli::cmd {

struct RefusedVersions {
  static CommandDecl decl() {
    return hidden(declare("refused-versions", "RefusedVersions",
                          "For the app, with no agent to ask: the versions that failed here, "
                          "which it turns down"));
  }
  static Result<RefusedVersions> read(const Reader&) { return RefusedVersions{}; }
  bool app_only() const { return false; }
};

}  // namespace ferrolune::cli::cmd
