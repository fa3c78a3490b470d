#include "cli/commands/quiet_hours.h"

#include <fmt/format.h>

#include "cli/commands/reply_values.h"
#include "cli/commands/running_agent.h"
#include "cli/console/output.h"
#include "core/records/shapes.h"

namespace ferrolune::main {

std::string quiet_hours_text(const json::Value& reply) {
  const std::optional<records::QuietHoursShown> window = status_read(reply).quiet_hours;
  // A window without both its ends is none.
  if (!window || window->start.empty() || window->end.empty()) {
    return "No quiet hours. Backups run whenever there's something to save.\n";
  }
  return fmt::format("Quiet hours are {} to {}.\n", window->start, window->end);
}

Result<void> quiet_hours_command(const cli::cmd::QuietHours& command, const config::Home& home) {
  using records::Cmd;
  json::Value request = records::request_of<Cmd::QuietHours>({});
  if (!command.start && !command.end) {
    request = records::request_of<Cmd::Status>({});
  } else if (command.start && command.end) {
    request = records::request_of<Cmd::QuietHours>({*command.end, *command.start});
  } else if (command.start != "off") {
    return fail("{}", kQuietHoursUsage);
  }
  cli::print(quiet_hours_text(FL_TRY(ask_running_agent(std::move(request), home))));
  return {};
}

}  // namespace ferrolune::main
