#include "cli/entry/entry.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "agent/shared/failure_words.h"
#include "base/error_kinds.h"
#include "cli/commands/table.h"
#include "cli/entry/allocator.h"
#include "cli/entry/failure.h"
#include "cli/console/gate.h"
#include "cli/console/output.h"
#include "cli/console/stop_signals.h"
#include "cli/console/terminal.h"
#include "cli/console/told.h"
#include "cli/console/wait_notice.h"
#include "core/repo/hooks.h"
#include "core/state/loader.h"

namespace ferrolune::cli {
namespace {

constexpr int kFailed = 1;

// Storage out of reach or refusing the keys, or the backup folder away or
// not writable, is said in the words the agent's status uses, whichever
// step met it; the settings tell which storage. Any other failure stays as
// it is.
Error in_words(const Error& e) {
  if (!e.has<store::OutOfReach>() && !e.has<store::FolderAway>() &&
      !e.has<store::FolderUnwritable>() && !store::find_refused(e)) {
    return e;
  }
  Result<config::Config> settings = config::load_unchecked();
  if (!settings) return e;
  return daemon::told_in_words({.error = e, .settings = *settings, .home = config::real_home(),
                                .retried = false, .saving = false});
}

// With `json`, the failure is also given on standard output as a program
// reads the answer there: it would otherwise find nothing at all.
int failed(const Error& failure, bool json = false) {
  const Error e = in_words(main::stopped_by_signal(failure));
  const std::string said = render_failure(e);
  std::fputs(said.c_str(), stderr);
  if (json) print(failure_json(e));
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
    // A program that asked for JSON reads the mistake where it reads any
    // failure.
    if (exit->json) print(failure_json(Error::of(main::Told{exit->words})));
    return exit->status;
  }
  // Working without the agent, the front end uses the settings as the agent
  // would: a change made outside that the agent holds back waits here too.
  config::guard_with_kept_keys();
  const Cli& cli = std::get<Cli>(parsed);
  // A command that waits on storage that stopped answering says so; the
  // agent tells its own in its status and log instead.
  if (!std::holds_alternative<cmd::Daemon>(cli.command)) main::tell_storage_stalls();
  return catching(
      [&] {
        auto done = run_command(cli, main::require_app_parent);
        return done ? 0 : failed(done.error(), cli.json);
      },
      cli.json);
}

}  // namespace

int catching(const std::function<int()>& body, bool json) {
  // Nothing thrown may end the program unreported, nor as a crash.
  try {
    return body();
  } catch (const std::exception& e) {
    return failed(Error::of(store::Internal{std::string("Ferrolune failed unexpectedly: ") +
                                            e.what()}),
                  json);
  } catch (...) {
    return failed(Error::of(store::Internal{"Ferrolune failed unexpectedly"}), json);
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
