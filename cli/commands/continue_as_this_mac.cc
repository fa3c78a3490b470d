/*
 * Accepts this computer as a copy, through the agent or else here, and prints its confirmation
 * only after that has succeeded.
 */
#include "cli/commands/continue_as_this_mac.h"

#include "cli/commands/backup_here.h"
#include "cli/console/ask.h"
#include "cli/console/output.h"

namespace ferrolune::main {

using cli::print;
using records::Cmd;

Result<void> continue_as_this_mac_command() {
  FL_CHECK(ask_or_here<Cmd::ContinueAsThisMac>(
      {}, on_backup_here<Cmd::ContinueAsThisMac>(&daemon::continue_as_this_computer)));
  print("This computer it is.\n");
  return {};
}

}  // namespace ferrolune::main
