// `ferrolune check [--sample SHARE]`: prove the backup intact by decrypting a
// sample of it. Asks the agent first and, when none answers, checks the
// backup opened here.
//
// Main thread only. A check that finds problems prints them and ends the
// process with status 1 itself. SIGINT or SIGTERM stops it, done here or
// asked of the agent, as `stop_work_on_signals` says.
#pragma once

#include <string>

#include "cli/commands/command.h"
#include "core/upkeep/check_report.h"

namespace ferrolune::main {

Result<void> check_command(double sample);

// The lines of a check report; `problems` says whether any came up.
std::string check_text(const check::CheckReport& report, bool* problems);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Check {
  double sample = 0.05;

  static CommandDecl decl() {
    return declare("check", "Check", "Prove the backup is intact by decrypting a sample of it",
                   {option("sample", ValueType::Share, kOptional,
                           "Share of data to read, from 0 to 1", "0.05")});
  }
  static Result<Check> read(const Reader& r) { return Check{FL_TRY(r.required<double>("sample"))}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::check_command(sample); }
};

}  // namespace ferrolune::cli::cmd
