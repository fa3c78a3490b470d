// `ferrolune refused-versions` (hidden): for the app, with no agent to ask,
// the versions that failed here.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "cli/commands/command.h"
#include "core/state/state_folder.h"
#include "platform/clock.h"

namespace ferrolune::main {

// The versions refused at `now` as a compact JSON array of texts and a
// newline; the command prints it.
Result<std::string> refused_versions_text(const config::Home& home, uint64_t now);
Result<void> refused_versions_command(const config::Home& home, uint64_t now);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct RefusedVersions {
  static CommandDecl decl() {
    return hidden(declare("refused-versions", "RefusedVersions",
                          "For the app, with no agent to ask: the versions that failed here, "
                          "which it turns down"));
  }
  static Result<RefusedVersions> read(const Reader&) { return RefusedVersions{}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const {
    return main::refused_versions_command(config::real_home(),
                                          platform::system_clock().unix_seconds());
  }
};

}  // namespace ferrolune::cli::cmd
