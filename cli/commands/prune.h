// `ferrolune prune`: apply retention and give storage space back. Asks the
// agent first and, when none answers, prunes the backup opened here.
//
// Main thread only. SIGINT or SIGTERM stops it, done here or asked of the
// agent, as `stop_work_on_signals` says.
#pragma once

#include <string>

#include "cli/commands/command.h"
#include "cli/commands/retention_words.h"
#include "core/upkeep/prune_report.h"

namespace ferrolune::main {

Result<void> prune_command();

std::string prune_text(const retention::PruneReport& report);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Prune {
  static CommandDecl decl() {
    CommandDecl c = declare("prune", "Prune",
                            "Let go of the snapshots the retention policy no longer keeps, and "
                            "reclaim their space");
    c.after_help = main::kRetentionHelp;
    return c;
  }
  static Result<Prune> read(const Reader&) { return Prune{}; }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::prune_command(); }
};

}  // namespace ferrolune::cli::cmd
