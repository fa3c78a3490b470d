// The settings commands the app sends through the agent: a folder added to
// or taken off the included and excluded lists, a built-in skip rule turned
// off or on, the settings in config.json accepted as they are, the accepted
// settings written back over config.json, and this computer confirmed as
// the one that carries on a copied backup.
//
// Each change takes the settings steps (settings_change.h), then wakes the
// worker without asking for a full pass and answers with the status reply.
// A folder added to either list also leaves the lists of large files and
// marked folders that wait for the person's OK. A rule that protects the
// backup is never turned off.
//
// Thread-safety: any number of connection threads at once; the settings
// lock is let go before the waiting lists are touched, one after the other.
#pragma once

#include <memory>
#include <string_view>

#include "agent/commands/dispatch.h"
#include "agent/state/agent_state.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kWhichFolder = "which folder?";
inline constexpr std::string_view kWhichRule = "which rule?";
inline constexpr std::string_view kRuleStaysOn = "this rule protects your backup, so it stays on";

Result<records::StatusReply> include_add(AgentState& state, const records::FolderRequest& request);
Result<records::StatusReply> exclude_add(AgentState& state, const records::FolderRequest& request);
// Off both lists; `include_remove` and `exclude_remove` alike.
Result<records::StatusReply> remove_folder(AgentState& state, const records::FolderRequest& request);
Result<records::StatusReply> rule_off(AgentState& state, const records::RuleRequest& request);
Result<records::StatusReply> rule_on(AgentState& state, const records::RuleRequest& request);
Result<records::StatusReply> settings_accept(AgentState& state, const records::NoKeys& request);
Result<records::StatusReply> settings_restore(AgentState& state, const records::NoKeys& request);
Result<records::StatusReply> continue_as_this_mac(AgentState& state, const records::NoKeys& request);

}  // namespace ferrolune::daemon
