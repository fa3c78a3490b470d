// Looking after the backup from the command line: `check` proves it intact
// by decrypting a sample, `prune` applies the retention rules and gives
// storage space back. Each asks the agent first and, when none answers,
// does the work in this process on the backup opened here.
//
// Main thread only. A check that finds problems prints them and ends the
// process with status 1 itself. Work done here stops on SIGINT or SIGTERM
// as `stop_on_signals` says.
#pragma once

#include <string>

#include "base/error.h"
#include "core/upkeep/check_report.h"
#include "core/upkeep/prune_report.h"

namespace ferrolune::main {

Result<void> check_command(double sample);
Result<void> prune_command();

// The lines of a check report; `problems` says whether any came up.
std::string check_text(const check::CheckReport& report, bool* problems);
std::string prune_text(const retention::PruneReport& report);

}  // namespace ferrolune::main
