// `ferrolune restore [PATH] --to FOLDER [--at SNAPSHOT]`: bring a file, a
// folder or everything back. Asks the agent first and, when none answers,
// restores from the backup opened here.
//
// Main thread only. A restore stops on SIGINT or SIGTERM as stop_signals.h
// says, done here or by the agent, and says what it leaves
// (`stopped_text`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/command.h"
#include "core/records/replies.h"
#include "core/restore/at.h"
#include "core/restore/restore.h"

namespace ferrolune::cli::cmd {

struct Restore;

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

inline constexpr std::string_view kEmptyTo = "cannot make an empty path absolute";

// Where a restore puts things, as the restore's plan lays them out.
inline constexpr std::string_view kWhereItLands =
    R"(Where it lands:
  A folder you protect: what it holds goes straight into --to
  A file or folder inside one: into --to, under its own name
  Everything (no PATH): each protected folder under its full path, so
  /home/ann/Documents comes back as --to's home/ann/Documents
)";

Result<void> restore_command(const cli::cmd::Restore& command);

// What a restore stopped part way says: how many of its files are whole,
// that running it again finishes it, and where the files it had begun wait.
std::string stopped_text(const records::RestoreStopped& stopped);

// What a restore says: where it came from, its note, and the outcome.
std::string restore_text(const restore::Outcome& outcome, const std::optional<std::string>& from,
                         const std::optional<std::string>& note);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Restore {
  std::optional<Path> path;
  Path to;
  std::optional<restore::At> at;

  static CommandDecl decl() {
    CommandDecl c = declare(
        "restore", "Restore", "Restore a file, a folder, or everything",
        {positional("path", kPath, kOptional,
                    "The file or folder as it was backed up. A relative path starts from the "
                    "working folder. Omit for everything"),
         option("to", kPath, kRequired, "The folder to restore into"),
         option("at", ValueType::Selector, kOptional,
                "Snapshot number, as `snapshots` lists it. Defaults to the latest")});
    c.after_help = main::kWhereItLands;
    return c;
  }
  static Result<Restore> read(const Reader& r) {
    auto path = r.optional<Path>("path");
    return Restore{std::move(path), FL_TRY(r.required<Path>("to")), r.optional<restore::At>("at")};
  }
  bool app_only() const { return true; }
  Result<void> run(const Gate&) const { return main::restore_command(*this); }
};

}  // namespace ferrolune::cli::cmd
