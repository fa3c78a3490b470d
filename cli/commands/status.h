// `ferrolune status`: what's happening.
#pragma once

#include "cli/commands/command.h"

namespace ferrolune::cli::cmd {

struct Status {
  bool json = false;

  static CommandDecl decl() {
    return declare("status", "Status", "Show what's happening", {flag("json")});
  }
  static Result<Status> read(const Reader& r) { return Status{r.flag("json")}; }
  bool app_only() const { return false; }
};

}  // namespace ferrolune::cli::cmd
