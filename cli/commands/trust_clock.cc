#include "cli/commands/trust_clock.h"

#include "cli/commands/backup_here.h"
#include "cli/console/ask.h"
#include "cli/console/output.h"
#include "core/records/protocol.h"

namespace ferrolune::main {

using cli::print;

namespace {

using records::Cmd;
namespace requests = records::requests;

}  // namespace

Result<void> trust_clock_command() {
  FL_CHECK(ask_or_here<void>(requests::plain(Cmd::TrustClock), read_nothing,
                             on_backup_here(&repo::Repo::trust_clock)));
  print("Accepted. Tidying goes ahead by this computer's date and time.\n");
  return {};
}

}  // namespace ferrolune::main
