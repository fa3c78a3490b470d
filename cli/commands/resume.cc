#include "cli/commands/resume.h"

#include "cli/console/ask.h"
#include "cli/console/output.h"
#include "core/records/shapes.h"

namespace ferrolune::main {

Result<void> resume_command() {
  std::optional<json::Value> reply = daemon::ask(records::request_of<records::Cmd::Resume>({}));
  cli::print(reply ? std::string_view("Resumed.\n") : kAgentNotRunning);
  return {};
}

}  // namespace ferrolune::main
