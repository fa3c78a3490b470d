/*
 * Picks the handler for the parsed command by the type its variant holds. `run` first asks
 * `app_only`, and a command that needs the gate goes on only if the gate succeeds; then a second
 * visit calls the handler. A command without a lambda of its own there ends in a failure that
 * gives its name from the grammar.
 */
#include "cli/commands/dispatch.h"

#include "cli/commands/accept.h"
#include "cli/commands/access.h"
#include "cli/commands/backup_now.h"
#include "cli/commands/browse.h"
#include "cli/commands/footprint.h"
#include "cli/commands/history.h"
#include "cli/commands/ls.h"
#include "cli/commands/recover.h"
#include "cli/commands/init.h"
#include "cli/commands/sign_in.h"
#include "cli/commands/upkeep.h"
#include "cli/commands/why.h"
#include "cli/commands/words.h"

namespace ferrolune::main {
namespace {

using namespace cli::cmd;

// Joins lambdas into one visitor. A lambda for the exact type wins over the `const auto&` one,
// which gets only what the others leave.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The command's name as typed, from the grammar, whose commands come in the
// order of the record's variants.
std::string name_of(const cli::CliCommand& command) {
  // The variant's index picks the grammar entry, so reordering one list alone would name the wrong
  // command.
  return cli::command().subcommands.at(command.index()).name;
}

}  // namespace

// A type not named here falls to the last lambda and runs ungated, so a command that must be gated
// needs its own line. Where arguments decide, one is enough: `quiet-hours` with either time set is
// gated, with neither it isn't.
bool app_only(const cli::CliCommand& command) {
  return std::visit(
      Overloaded{
          [](const Init&) { return true; }, [](const Trust&) { return true; },
          [](const TrustClock&) { return true; }, [](const Words&) { return true; },
          [](const ContinueAsThisMac&) { return true; }, [](const Snapshots&) { return true; },
          [](const Ls&) { return true; }, [](const Search&) { return true; },
          [](const cli::cmd::Restore&) { return true; }, [](const Activity&) { return true; },
          [](const Uninstall& u) { return !u.plan; },
          [](const QuietHours& q) { return q.start.has_value() || q.end.has_value(); },
          [](const Network& n) { return n.command.has_value(); },
          [](const Drives& d) { return d.command.has_value(); },
          [](const auto&) { return false; },
      },
      command);
}

Result<void> run(const cli::Cli& cli, const std::function<Result<void>()>& gate) {
  // `Recover` isn't gated here: it is handed the gate below, to run itself.
  if (app_only(cli.command)) FL_CHECK(gate());
  return std::visit(
      Overloaded{
          [](const Init& c) { return init(c); },
          [](const SignIn& c) { return sign_in(c.cloud); },
          [](const RequestCode& c) { return request_code(c.cloud, c.email); },
          [](const Computers& c) { return computers(c.cloud); },
          [&](const Recover& c) { return recover(c, gate); },
          [](const ConfirmWords& c) { return confirm_words_command(c.machine); },
          [](const Words&) { return words_command(); },
          [](const TwoStep& c) { return two_step(c.command); },
          [](const Backup& c) { return backup_now(c.json, c.full); },
          [](const Snapshots& c) { return snapshots_command(c.json); },
          [](const Ls& c) { return ls_command(c); },
          [](const cli::cmd::Restore& c) { return restore_command(c); },
          [](const Versions& c) { return versions_command(c); },
          [](const Search& c) { return search_command(c); },
          [](const Activity& c) { return activity_command(c); },
          [](const Why& c) { return why_command(c.path); },
          [](const Check& c) { return check_command(c.sample); },
          [](const Prune&) { return prune_command(); },
          [](const Reclaim&) { return reclaim_command(); },
          [](const Footprint& c) { return footprint_command(c.json); },
          [](const Access&) { return access_command(); },
          [](const Trust&) { return trust_command(); },
          [](const TrustClock&) { return trust_clock_command(); },
          [](const ContinueAsThisMac&) { return continue_as_this_mac_command(); },
          [&](const auto&) -> Result<void> {
            // `uninstall` without `--plan` ends here, but only after passing the gate. The lambda
            // spells out its return type because `std::visit` needs the same one from every
            // lambda.
            return fail("`ferrolune {}` isn't built yet in this version of Ferrolune",
                        name_of(cli.command));
          },
      },
      cli.command);
}

}  // namespace ferrolune::main
