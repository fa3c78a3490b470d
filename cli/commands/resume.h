// `ferrolune resume`: carry on after a pause.
#pragma once

#include "cli/commands/command.h"

namespace ferrolune::cli::cmd {

struct Resume {
  static CommandDecl decl() { return declare("resume", "Resume", "Carry on after a pause"); }
  static Result<Resume> read(const Reader&) { return Resume{}; }
  bool app_only() const { return false; }
};

}  // namespace ferrolune::cli::cmd
