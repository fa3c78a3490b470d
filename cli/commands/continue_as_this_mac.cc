#include "cli/commands/continue_as_this_mac.h"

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

Result<void> continue_as_this_mac_command() {
  FL_CHECK(ask_or_here<void>(requests::plain(Cmd::ContinueAsThisMac), read_nothing,
                             on_backup_here(&repo::Repo::accept_copy)));
  print("This computer it is.\n");
  return {};
}

}  // namespace ferrolune::main
