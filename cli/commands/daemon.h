// `ferrolune daemon`: the background agent, as the systemd user unit runs it.
#pragma once

#include "agent/run/agent.h"
#include "cli/commands/command.h"
#include "core/state/keychain.h"
#include "update/app_info.h"

namespace ferrolune::cli::cmd {

struct Daemon {
  static CommandDecl decl() {
    return declare("daemon", "Daemon",
                   "Run in the background. The systemd user unit does this for you");
  }
  static Result<Daemon> read(const Reader&) { return Daemon{}; }
  bool app_only() const { return false; }
  // The version people see is the installed bundle's, which an update
  // changes, not the one this executable was built with.
  Result<void> run(const Gate&) const {
    return daemon::run(FL_TRY(keychain::load_keys()), update::installed_version());
  }
};

}  // namespace ferrolune::cli::cmd
