#include "cli/commands/resume.h"

#include "cli/console/ask.h"
#include "cli/console/output.h"
#include "core/records/shapes.h"

namespace ferrolune::main {

Result<void> resume_command() {
  // Any answer is the agent's: resuming is never refused.
  const bool answered = ask_to_show<records::Cmd::Resume>({}).has_value();
  cli::print(answered ? std::string_view("Resumed.\n") : kAgentNotRunning);
  return {};
}

}  // namespace ferrolune::main
