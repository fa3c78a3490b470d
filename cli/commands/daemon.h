// `ferrolune daemon`: the background agent, as the systemd user unit runs it.
#pragma once

#include "agent/run/agent.h"
#include "cli/commands/command.h"
#include "core/state/keychain.h"

namespace ferrolune::cli::cmd {

struct Daemon {
  static CommandDecl decl() {
    return declare("daemon", "Daemon",
                   "Run in the background. The systemd user unit does this for you");
  }
  static Result<Daemon> read(const Reader&) { return Daemon{}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return daemon::run(FL_TRY(keychain::load_keys()), kVersion); }
};

}  // namespace ferrolune::cli::cmd
