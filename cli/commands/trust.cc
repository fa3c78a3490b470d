#include "cli/commands/trust.h"

#include <fmt/format.h>

#include "agent/shared/accept.h"
#include "agent/shared/open_local.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "core/records/protocol.h"

namespace ferrolune::main {

using cli::print;

namespace {

using records::Cmd;
namespace requests = records::requests;

Result<uint64_t> trust_here() {
  repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
  return daemon::trust(*repo);
}

}  // namespace

Result<void> trust_command() {
  uint64_t count = FL_TRY(
      ask_or_here<uint64_t>(requests::plain(Cmd::Trust), read_count("snapshots"), trust_here));
  print(fmt::format("Accepted. {} available.\n", points_in_time_text(count)));
  return {};
}

}  // namespace ferrolune::main
