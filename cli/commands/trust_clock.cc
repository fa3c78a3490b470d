/*
 * Sends the accept request, with `daemon::trust_clock` wrapped as the fallback for this process,
 * and prints the confirmation only once either has succeeded.
 */
#include "cli/commands/trust_clock.h"

#include "cli/commands/backup_here.h"
#include "cli/console/ask.h"
#include "cli/console/output.h"

namespace ferrolune::main {

using cli::print;
using records::Cmd;

Result<void> trust_clock_command() {
  FL_CHECK(ask_or_here<Cmd::TrustClock>(
      {}, on_backup_here<Cmd::TrustClock>(&daemon::trust_clock)));
  print("Accepted. Tidying goes ahead by this computer's date and time.\n");
  return {};
}

}  // namespace ferrolune::main
