// `ferrolune check [--sample SHARE]`: prove the backup intact by decrypting a
// sample of it. The work is in upkeep.cc.
#pragma once

#include "cli/commands/command.h"
#include "cli/commands/upkeep.h"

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
