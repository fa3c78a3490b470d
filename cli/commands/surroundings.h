// The work of `drives`, `network` and `quiet-hours`: settings that only the
// running agent applies. Each asks the agent and fails when none answers,
// even just to show, since the front end never edits these settings
// itself; the app-only gate (run before a change) comes first. The agent's
// own refusals are the command's failures.
//
// The text builders read the agent's status reply, in which a value of
// another kind than expected counts as absent.
//
// Main thread only; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/json/json_value.h"
#include "core/state/state_folder.h"

namespace ferrolune::cli::cmd {
struct Drives;
struct Network;
struct QuietHours;
}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

inline constexpr std::string_view kNoAgentToChange =
    "the background agent isn't running, so nothing can be changed. Start it with `systemctl "
    "--user start com.ferrolune.agent.service`, or run `ferrolune daemon`, and try again";
inline constexpr std::string_view kDrivesNotBackedUp =
    "external drives aren't backed up yet, only this computer's own disk";
inline constexpr std::string_view kQuietHoursUsage =
    "give a start and an end, like `ferrolune quiet-hours 22:00 07:00`, or `off`";

Result<void> drives_command(const cli::cmd::Drives& command,
                            const config::Home& home = config::real_home());
Result<void> network_command(const cli::cmd::Network& command,
                             const config::Home& home = config::real_home());
Result<void> quiet_hours_command(const cli::cmd::QuietHours& command,
                                 const config::Home& home = config::real_home());

// The agent's reply to `request`; kNoAgentToChange when none answers.
Result<json::Value> ask_running_agent(json::Value request, const config::Home& home);

// The id of the drive called `name` in a status reply: the only one so
// named, or of several the only one plugged in.
Result<std::string> find_drive(const json::Value& status, std::string_view name);

// What each command prints of a reply.
std::string drives_text(const json::Value& reply);
std::string networks_text(const json::Value& reply);
std::string quiet_hours_text(const json::Value& reply);

}  // namespace ferrolune::main
