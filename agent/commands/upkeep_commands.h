// The upkeep the person asks for through the agent, done on the agent's
// own handle: `prune`, `check`, `reclaim`, `trust`, `trust_clock`, and the
// `footprint` that `reclaim` answers with.
//
// A prune or a check takes its place in the upkeep queue (upkeep_queue.h),
// which runs it in turn once backups run and the job slot is free, so that
// it never runs beside the other or beside scheduled upkeep. A pause that
// comes during the job stops it; the job waits the pause out and starts
// again. A prune that finds the backup busy (a pass, or another process)
// tries again every 100 ms for 30 s, showing `queued` meanwhile. A failed
// prune (one whose askers all went before it started among them), and a
// check that failed while someone still waited for it, are logged and
// recorded as upkeep failures; a check's answer is its report with `ok`
// and `finished`, or its failure in the same shape.
//
// Thread-safety: any connection thread, any number at once; the queue's
// thread runs the jobs.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "agent/commands/dispatch.h"
#include "agent/commands/upkeep_queue.h"
#include "agent/state/agent_state.h"
#include "base/error.h"
#include "core/json/json_value.h"
#include "core/upkeep/check_report.h"

namespace ferrolune::daemon {

// How long a prune keeps trying a busy backup.
inline constexpr std::chrono::seconds kBusyPruneTries{30};

// The check's answer: the report with `ok` (nothing wrong found) and
// `finished` true, or its failure with both false.
records::CheckReply check_reply(const Result<check::CheckReport>& result);

Leave prune_command(UpkeepQueue& queue, const records::NoKeys& request, Deliver deliver);
Leave check_command(UpkeepQueue& queue, const records::CheckRequest& request, Deliver deliver);
Result<records::Footprint> reclaim(AgentState& state, const records::NoKeys& request);
Result<records::TrustReply> trust_storage(AgentState& state, const records::NoKeys& request);
Result<records::StatusReply> trust_clock(AgentState& state, const records::NoKeys& request);
records::Footprint footprint_command(AgentState& state, const records::NoKeys& request);

}  // namespace ferrolune::daemon
