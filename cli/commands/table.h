// The table of commands: every command the command line knows, one row
// each, in the order of the grammar and of help listings. The grammar's root,
// the record a command line reads into and the dispatch all derive from
// this one list; a command is added with its file (command.h says what it
// holds) and a row here.
//
// `parse_cli` is the whole parse: the grammar, the process arguments, and the
// reading into the record. Instead of a record it may give how the process
// ends (help, version, a mistake: parse.h). `run_command` runs the chosen
// command, an app-only one after the gate; a command whose work this version
// doesn't have yet ends with a failure that names it.
//
// Values, owned; thread-safe apart from running a command (main thread only).
#pragma once

#include <span>
#include <string>
#include <variant>

#include "cli/commands/access.h"
#include "cli/commands/activity.h"
#include "cli/commands/backup_now.h"
#include "cli/commands/check.h"
#include "cli/commands/command.h"
#include "cli/commands/computers.h"
#include "cli/commands/confirm_words.h"
#include "cli/commands/continue_as_this_mac.h"
#include "cli/commands/daemon.h"
#include "cli/commands/doctor.h"
#include "cli/commands/drives.h"
#include "cli/commands/footprint.h"
#include "cli/commands/health.h"
#include "cli/commands/init.h"
#include "cli/commands/ls.h"
#include "cli/commands/network.h"
#include "cli/commands/pause.h"
#include "cli/commands/prune.h"
#include "cli/commands/quiet_hours.h"
#include "cli/commands/reclaim.h"
#include "cli/commands/recover.h"
#include "cli/commands/refused_versions.h"
#include "cli/commands/request_code.h"
#include "cli/commands/restore.h"
#include "cli/commands/resume.h"
#include "cli/commands/search.h"
#include "cli/commands/settings.h"
#include "cli/commands/sign_in.h"
#include "cli/commands/snapshots.h"
#include "cli/commands/status.h"
#include "cli/commands/trust.h"
#include "cli/commands/trust_clock.h"
#include "cli/commands/two_step.h"
#include "cli/commands/uninstall.h"
#include "cli/commands/versions.h"
#include "cli/commands/why.h"
#include "cli/commands/words.h"

namespace ferrolune::cli {

// The table.
using CliCommand = std::variant<
    // Setting up
    cmd::Init, cmd::SignIn, cmd::RequestCode, cmd::Computers, cmd::Recover, cmd::Trust,
    cmd::TrustClock, cmd::ConfirmWords, cmd::Words, cmd::ContinueAsThisMac,
    // Every day
    cmd::Backup, cmd::QuietHours, cmd::Network, cmd::Drives, cmd::Settings, cmd::Status,
    cmd::Pause, cmd::Resume, cmd::Snapshots, cmd::Ls, cmd::Versions, cmd::Search, cmd::Restore,
    cmd::Why,
    // Looking after it
    cmd::Footprint, cmd::Reclaim, cmd::Activity, cmd::Access, cmd::Doctor, cmd::Uninstall,
    cmd::Check, cmd::Prune, cmd::TwoStep, cmd::Daemon, cmd::Health, cmd::RefusedVersions>;

struct Cli {
  CliCommand command;
  // `--json` was given: the answer, a failure included, is for a program.
  bool json = false;
};

// The whole grammar, built afresh on each call: the root "ferrolune" with
// the table's commands in its order.
CommandDecl command();

// Reads the chosen command out of the parsed values.
Result<CliCommand> command_from(const Matches& root);

// The mistake of a conversion error, with the root usage line.
Exit format_parse_error(const ConversionError& e, const Style& style);

// `args` as the process got them, argument zero included.
std::variant<Cli, Exit> parse_cli(std::span<const std::string> args, const Styles& styles);

// Whether only the app may run this command line: always for some
// commands, only for changes for others (`quiet-hours 22:00 07:00`,
// `network block`), never with `uninstall --plan`.
bool app_only(const CliCommand& command);

// `gate` is the app-only gate; the real one is `main::require_app_parent`.
Result<void> run_command(const Cli& cli, const Gate& gate);

}  // namespace ferrolune::cli
