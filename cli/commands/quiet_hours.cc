#include "cli/commands/quiet_hours.h"

#include <fmt/format.h>

#include "cli/commands/reply_values.h"
#include "cli/commands/running_agent.h"
#include "cli/console/output.h"
#include "core/records/shapes.h"

namespace ferrolune::main {

std::string quiet_hours_text(const json::Value& reply) {
  const json::Value& window = member(reply, "quiet_hours");
  std::optional<std::string> start = text_of(member(window, "start"));
  std::optional<std::string> end = text_of(member(window, "end"));
  if (!start || !end) return "No quiet hours. Backups run whenever there's something to save.\n";
  return fmt::format("Quiet hours are {} to {}.\n", *start, *end);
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
