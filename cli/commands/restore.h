// `ferrolune restore [PATH] --to FOLDER [--at SNAPSHOT]`: bring a file, a
// folder or everything back. The work is in browse.cc.
#pragma once

#include "cli/commands/browse.h"
#include "cli/commands/command.h"
#include "core/restore/at.h"

namespace ferrolune::cli::cmd {

struct Restore {
  std::optional<Path> path;
  Path to;
  std::optional<restore::At> at;

  static CommandDecl decl() {
    return declare("restore", "Restore", "Restore a file, a folder, or everything",
                   {positional("path", kPath, kOptional,
                               "The file or folder as it was backed up. A relative path starts "
                               "from the working folder. Omit for everything"),
                    option("to", kPath, kRequired, "The folder to restore into"),
                    option("at", ValueType::Selector, kOptional,
                           "Snapshot number, as `snapshots` lists it. Defaults to the latest")});
  }
  static Result<Restore> read(const Reader& r) {
    auto path = r.optional<Path>("path");
    return Restore{std::move(path), FL_TRY(r.required<Path>("to")), r.optional<restore::At>("at")};
  }
  bool app_only() const { return true; }
  Result<void> run(const Gate&) const { return main::restore_command(*this); }
};

}  // namespace ferrolune::cli::cmd
