#include "cli/commands/reclaim.h"

#include <fmt/format.h>

#include "agent/shared/accept.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "core/records/protocol.h"
#include "core/state/loader.h"

namespace ferrolune::main {

using cli::print;

namespace {

using records::Cmd;
namespace requests = records::requests;

Result<uint64_t> reclaim_here() {
  config::Config config = FL_TRY(config::load_unchecked());
  return daemon::reclaim(config);
}

}  // namespace

Result<void> reclaim_command() {
  uint64_t freed = FL_TRY(ask_or_here<uint64_t>(requests::plain(Cmd::Reclaim),
                                                read_count("freed_bytes"), reclaim_here));
  print(fmt::format("Gave back {}. It comes back as it's needed.\n", format_size(freed)));
  return {};
}

}  // namespace ferrolune::main
