// `ferrolune resume`: carry on after a pause. Only the agent is asked (5 s
// at most); without an agent it says none is running. It never fails.
#pragma once

#include <string>

#include "cli/commands/command.h"
#include "core/records/status.h"

namespace ferrolune::main {

Result<void> resume_command();

// What `resume` says: whether a pause ended, then what still holds
// backups, which `resume` can't end, as `status` words it.
std::string resume_text(bool was_paused, const records::StatusReply& after);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Resume {
  static CommandDecl decl() { return declare("resume", "Resume", "Carry on after a pause"); }
  static Result<Resume> read(const Reader&) { return Resume{}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::resume_command(); }
};

}  // namespace ferrolune::cli::cmd
