// `ferrolune daemon`: the background agent, as the systemd user unit runs it.
// Run by hand at a terminal it stays in the foreground and says so once,
// with where its log is, since everything else it says goes to that log.
// Main thread only.
#pragma once

#include "cli/commands/command.h"

namespace ferrolune::main {

Result<void> daemon_command();

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Daemon {
  static CommandDecl decl() {
    return declare("daemon", "Daemon",
                   "The background agent, which backs up as files change. The systemd user unit "
                   "runs it; run here, it stays in the foreground until Ctrl-C");
  }
  static Result<Daemon> read(const Reader&) { return Daemon{}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::daemon_command(); }
};

}  // namespace ferrolune::cli::cmd
