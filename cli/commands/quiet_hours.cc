/*
 * Picks one request from which arguments were given, then words the `StatusReply` that answers it.
 * Looking and changing share that last step, so a change is shown as the agent's reply has it, not
 * as it was typed.
 */
#include "cli/commands/quiet_hours.h"

#include <fmt/format.h>

#include "cli/commands/running_agent.h"
#include "cli/console/output.h"
#include "core/records/shapes.h"

namespace ferrolune::main {

std::string quiet_hours_text(const records::StatusReply& reply) {
  const std::optional<records::QuietHoursShown>& window = reply.quiet_hours;
  // A window without both its ends is none.
  if (!window || window->start.empty() || window->end.empty()) {
    return "No quiet hours. Backups run whenever there's something to save.\n";
  }
  return fmt::format("Quiet hours are {} to {}.\n", window->start, window->end);
}

Result<void> quiet_hours_command(const cli::cmd::QuietHours& command, const config::Home& home) {
  using records::Cmd;
  records::StatusReply reply;
  if (!command.start && !command.end) {
    reply = FL_TRY(ask_running_agent<Cmd::Status>({}, home));
  } else if (command.start && command.end) {
    // The end goes first: `22:00 07:00` is sent as {"07:00", "22:00"}.
    reply = FL_TRY(ask_running_agent<Cmd::QuietHours>({*command.end, *command.start}, home));
  } else if (command.start == "off") {
    // `off` counts only when alone; with a second argument the branch above sends it as a start.
    reply = FL_TRY(ask_running_agent<Cmd::QuietHours>({}, home));
  } else {
    return fail("{}", kQuietHoursUsage);
  }
  cli::print(quiet_hours_text(reply));
  return {};
}

}  // namespace ferrolune::main
