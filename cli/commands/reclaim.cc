#include "cli/commands/reclaim.h"

#include <fmt/format.h>

#include "agent/shared/accept.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "cli/console/stop_signals.h"
#include "core/records/shapes.h"
#include "core/state/loader.h"

namespace ferrolune::main {

using cli::print;

namespace {

// Only what was given back: the agent's footprint beside it is for the app.
Result<records::Footprint> reclaim_here() {
  config::Config config = FL_TRY(config::load_unchecked());
  records::Footprint reclaimed;
  reclaimed.freed_bytes = FL_TRY(daemon::reclaim(config));
  return reclaimed;
}

}  // namespace

Result<void> reclaim_command() {
  // Storage that hangs keeps the reclaim waiting for as long as it does.
  end_on_stop_signals();
  const records::Footprint reclaimed = FL_TRY(ask_or_here<records::Cmd::Reclaim>({}, reclaim_here));
  print(fmt::format("Gave back {}. It comes back as it's needed.\n",
                    format_size(reclaimed.freed_bytes.value_or(0))));
  return {};
}

}  // namespace ferrolune::main
