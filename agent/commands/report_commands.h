// The agent's answers about this computer's copy of Ferrolune rather than
// about the backup: `doctor` (the report a person may send to support,
// built with the agent's status, its recent activity and the log's
// redaction key, so that hashed paths match the log's; written to a file
// when the request names a folder), `activity` (recent entries of the
// activity record), `billing` (the hosted account's billing page) and
// `uninstall_plan` (what uninstalling would remove and what stays).
// `footprint` is answered with the upkeep commands, whose `reclaim` shares
// it.
//
// Thread-safety: no lock of their own; the doctor reads the agent's state
// only through the status reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "agent/commands/dispatch.h"
#include "agent/state/agent_state.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kNoPlanToPay =
    "this Mac backs up to storage of its own, so there's no plan to pay for";
inline constexpr uint64_t kActivityDays = 30;
inline constexpr uint64_t kActivityLimit = 200;

void route_report_commands(Dispatcher& dispatcher, std::shared_ptr<AgentState> state);

}  // namespace ferrolune::daemon
