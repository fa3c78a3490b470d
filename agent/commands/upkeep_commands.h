// The upkeep the person asks for through the agent, done on the agent's
// own handle: `prune`, `check`, `reclaim`, `trust`, `trust_clock`, and the
// `footprint` that `reclaim` answers with.
//
// A prune or a check waits while backups are held (in 100 ms steps, for as
// long as its asker stays connected; "the {} was cancelled" once it has
// gone), then claims the job slot, so that it never runs beside the other
// or beside scheduled upkeep. A pause that comes during the job stops it;
// the job waits the pause out and starts again. A prune that finds the
// backup busy (a pass, or another process) tries again every 100 ms for
// 30 s, showing `queued` meanwhile. A failed prune, and a check that
// failed while its asker was still there, are logged and recorded as
// upkeep failures; a check's answer is its report with `ok` and `finished`,
// or its failure in the same shape.
//
// Thread-safety: each runs on its connection's thread, any number at once;
// the job slot keeps prunes and checks apart.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "agent/commands/dispatch.h"
#include "agent/state/agent_state.h"
#include "base/error.h"
#include "core/json/json_value.h"
#include "core/upkeep/check_report.h"

namespace ferrolune::daemon {

// How long a prune keeps trying a busy backup.
inline constexpr std::chrono::seconds kBusyPruneTries{30};
inline constexpr std::chrono::milliseconds kUpkeepLook{100};

// The check's answer: the report with `ok` (nothing wrong found) and
// `finished` true, or its failure with both false.
records::CheckReply check_reply(const Result<check::CheckReport>& result);

Result<retention::PruneReport> prune_command(AgentState& state, const records::NoKeys& request,
                                             const Asking& asking);
records::CheckReply check_command(AgentState& state, const records::CheckRequest& request,
                                  const Asking& asking);
Result<records::Footprint> reclaim(AgentState& state, const records::NoKeys& request);
Result<records::TrustReply> trust_storage(AgentState& state, const records::NoKeys& request);
Result<records::StatusReply> trust_clock(AgentState& state, const records::NoKeys& request);
records::Footprint footprint_command(AgentState& state, const records::NoKeys& request);

}  // namespace ferrolune::daemon
