// `ferrolune health` (hidden): for an update, whether this version can do its
// job on this computer.
#pragma once

#include "cli/commands/command.h"
#include "cli/console/output.h"
#include "update/health.h"

namespace ferrolune::cli::cmd {

// Said on success, so a person who runs it sees that it passed; the agent
// trying an update looks only at the exit status.
inline constexpr std::string_view kHealthy = "This version can do its job on this computer.\n";

struct Health {
  static CommandDecl decl() {
    return hidden(declare("health", "Health",
                          "For an update: whether this version can do its job on this computer. "
                          "Changes nothing"));
  }
  static Result<Health> read(const Reader&) { return Health{}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const {
    FL_CHECK(update::health());
    print(kHealthy);
    return {};
  }
};

}  // namespace ferrolune::cli::cmd
