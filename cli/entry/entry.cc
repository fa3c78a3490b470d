#include "cli/entry/entry.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/error_kinds.h"
#include "cli/commands/table.h"
#include "cli/entry/allocator.h"
#include "cli/entry/failure.h"
#include "cli/console/gate.h"
#include "cli/console/output.h"
#include "cli/console/stop_signals.h"
#include "cli/console/terminal.h"
#include "cli/console/wait_notice.h"
#include "core/repo/hooks.h"
#include "core/state/loader.h"

namespace ferrolune::cli {
namespace {

constexpr int kFailed = 1;

int failed(const Error& failure) {
  const Error e = main::stopped_by_signal(failure);
  const std::string said = render_failure(e);
  std::fputs(said.c_str(), stderr);
  // Refused because standard error isn't on the terminal: the person at it
  // would otherwise never see why.
  if (e.is<main::NotAtTerminal>()) main::tell_terminal(said);
  return main::status_after_stop(kFailed);
}

int dispatch(std::span<char* const> args) {
  if (auto refused = hooks::refuse_any(); !refused) return failed(refused.error());
  std::vector<std::string> typed(args.begin(), args.end());
  auto parsed = parse_cli(typed, {Style::for_descriptor(1), Style::for_descriptor(2)});
  if (auto* exit = std::get_if<Exit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->to_stdout ? stdout : stderr);
    return exit->status;
  }
  // Working without the agent, the front end uses the settings as the agent
  // would: a change made outside that the agent holds back waits here too.
  config::guard_with_kept_keys();
  const Cli& cli = std::get<Cli>(parsed);
  // A command that waits on storage that stopped answering says so; the
  // agent tells its own in its status and log instead.
  if (!std::holds_alternative<cmd::Daemon>(cli.command)) main::tell_storage_stalls();
  if (auto done = run_command(cli, main::require_app_parent); !done) {
    return failed(done.error());
  }
  return 0;
}

}  // namespace

int catching(const std::function<int()>& body) {
  // Nothing thrown may end the program unreported, nor as a crash.
  try {
    return body();
  } catch (const std::exception& e) {
    return failed(Error::of(store::Internal{std::string("Ferrolune failed unexpectedly: ") +
                                            e.what()}));
  } catch (...) {
    return failed(Error::of(store::Internal{"Ferrolune failed unexpectedly"}));
  }
}

int run(std::span<char* const> args) {
  tune_allocator();
  hold_standard_descriptors();
  int status = catching([&] { return dispatch(args); });
  if (auto closed = close_standard_output(); !closed) {
    failed(closed.error());
    return status == 0 ? kFailed : status;
  }
  return status;
}

}  // namespace ferrolune::cli
