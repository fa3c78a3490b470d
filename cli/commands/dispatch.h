// Running the one command the command line chose.
//
// App-only commands pass the gate (gate.h) before anything else. Commands
// whose handlers this version does not have yet end with a failure that
// names the command. Main thread only.
#pragma once

#include <functional>

#include "base/error.h"
#include "cli/commands/table.h"

namespace ferrolune::main {

// Whether only the app may run this command line: always for some
// commands, only for changes for others (`quiet-hours 22:00 07:00`,
// `network block`), never with `uninstall --plan`.
bool app_only(const cli::CliCommand& command);

// `gate` is the app-only gate; the real one is `require_app_parent`.
Result<void> run(const cli::Cli& cli, const std::function<Result<void>()>& gate);

}  // namespace ferrolune::main
