/*
 * Runs the accept request and prints the snapshot count from its reply, which has the same shape
 * whether the agent or this process answered.
 */
#include "cli/commands/trust.h"

#include <fmt/format.h>

#include "agent/shared/accept.h"
#include "agent/shared/open_local.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "core/records/shapes.h"

namespace ferrolune::main {

using cli::print;

namespace {

// The fallback handed to `ask_or_here`; if the repository doesn't open, nothing is accepted.
Result<records::TrustReply> trust_here() {
  repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
  return records::TrustReply{FL_TRY(daemon::trust(*repo))};
}

}  // namespace

Result<void> trust_command() {
  const records::TrustReply trusted = FL_TRY(ask_or_here<records::Cmd::Trust>({}, trust_here));
  print(fmt::format("Accepted. {} available.\n", points_in_time_text(trusted.snapshots)));
  return {};
}

}  // namespace ferrolune::main
