// `ferrolune resume`: carry on after a pause. Only the agent is asked (5 s
// at most); whatever it answers, the command says it resumed, and without
// an agent it says none is running. It never fails.
#pragma once

#include "cli/commands/command.h"

namespace ferrolune::main {

Result<void> resume_command();

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Resume {
  static CommandDecl decl() { return declare("resume", "Resume", "Carry on after a pause"); }
  static Result<Resume> read(const Reader&) { return Resume{}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::resume_command(); }
};

}  // namespace ferrolune::cli::cmd
