// The commands that change what the agent's surroundings decide: the
// networks backups must not run on (`network_block`, `network_unblock`),
// quiet hours (`quiet_hours`), the drives to back up (`drive_add`,
// `drive_skip`) and the drive reminders seen (`drive_notice_seen`). Each
// answers with the status reply; all are the app's alone (the gate).
//
// Blocking names the network this computer is on now, so it is refused
// while the agent can't yet tell which that is; the name is the one given
// or one with today's date. Adding a drive is offered only for a drive the
// settings already back up. A drive notice seen changes the drives note
// only, no settings.
//
// Thread-safety: any connection thread; settings changes go through the
// settings lock (settings_change.h).
#pragma once

#include <memory>

#include "agent/commands/dispatch.h"
#include "agent/state/agent_state.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kNetworkUnknown =
    "Ferrolune can't tell which network this is yet. Try again once this computer is connected";
inline constexpr std::string_view kWhichNetwork = "which network?";
inline constexpr std::string_view kWhichDrive = "which drive?";
inline constexpr std::string_view kQuietHoursHalf =
    "quiet hours need a start and an end, or neither to turn them off";
inline constexpr std::string_view kDrivesNotYet =
    "external drives aren't backed up yet, only this computer's own disk";

Result<records::StatusReply> block_network(AgentState& state,
                                           const records::NetworkBlockRequest& request);
Result<records::StatusReply> unblock_network(AgentState& state, const records::IdRequest& request);
Result<records::StatusReply> set_quiet_hours(AgentState& state,
                                             const records::QuietHoursRequest& request);
Result<records::StatusReply> drive_add(AgentState& state, const records::IdRequest& request);
Result<records::StatusReply> drive_skip(AgentState& state, const records::IdRequest& request);
Result<records::StatusReply> drive_notice_seen(AgentState& state,
                                                const records::IdRequest& request);

}  // namespace ferrolune::daemon
