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
#include <optional>
#include <string>
#include <string_view>

#include "agent/commands/dispatch.h"
#include "agent/state/agent_state.h"
#include "core/crypto/keys.h"
#include "core/records/command.h"
#include "core/records/shapes.h"
#include "core/state/state_folder.h"
#include "platform/clock.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kNoPlanToPay =
    "this computer backs up to storage of its own, so there's no plan to pay for";

// What the report commands read, in the agent's normal mode and while it
// waits for its backup.
struct ReportPlace {
  const keys::Keys& keys;
  config::Home home;
  const platform::Clock& clock;
  std::string version;
};

// `status`: the agent's status reply, none when it couldn't be built.
Result<records::DoctorReply> doctor_reply(const ReportPlace& place,
                                          const std::optional<json::Value>& status,
                                          const records::DoctorRequest& request);
records::ActivityReply activity_reply(const ReportPlace& place,
                                      const records::ActivityRequest& request);
Result<records::BillingReply> billing_reply(const config::Home& home);
Result<records::UninstallPlan> uninstall_plan_reply(const config::Home& home);

// The same on the running agent's state.
Result<records::DoctorReply> doctor_command(AgentState& state,
                                            const records::DoctorRequest& request);
records::ActivityReply activity_command(AgentState& state, const records::ActivityRequest& request);
Result<records::BillingReply> billing_command(AgentState& state, const records::NoKeys& request);
Result<records::UninstallPlan> uninstall_plan_command(AgentState& state,
                                                      const records::NoKeys& request);

}  // namespace ferrolune::daemon
