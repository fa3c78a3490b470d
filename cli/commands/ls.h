// Listing one folder as a snapshot saved it: asks the agent first and, when
// none answers, opens the backup here and lists the folder from the snapshot
// `--at` names, or from this computer's newest.
//
// Main thread only; no state survives a call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/commands/command.h"
#include "core/records/listing.h"
#include "core/repo/repo.h"
#include "core/restore/at.h"

namespace ferrolune::cli::cmd {

struct Ls;

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

Result<void> ls_command(const cli::cmd::Ls& command);

// The snapshot of `list` that `at` names, or without it this computer's
// newest (another computer's snapshots don't count: without one of its own,
// the failure names the others' for `--at`).
Result<repo::Snapshot> pick_from(repo::Repo& repo, const std::vector<repo::Snapshot>& list,
                                 const std::optional<restore::At>& at);

// One line per entry, in order: the size right-aligned (in bytes under a
// kilobyte), the name (its exact bytes when the reply has them), "/" after a
// folder's and " -> " and its target after a link's.
std::string entry_lines(const std::vector<records::LsEntry>& entries);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Ls {
  Path path;
  std::optional<restore::At> at;

  static CommandDecl decl() {
    return declare("ls", "Ls", "List a folder as it was backed up",
                   {positional("path", kPath, kRequired,
                               "The folder as it was backed up. A relative path starts from the "
                               "working folder"),
                    option("at", ValueType::Selector, kOptional,
                           "Snapshot number. Defaults to the latest")});
  }
  static Result<Ls> read(const Reader& r) {
    return Ls{FL_TRY(r.required<Path>("path")), r.optional<restore::At>("at")};
  }
  bool app_only() const { return true; }
  Result<void> run(const Gate&) const { return main::ls_command(*this); }
};

}  // namespace ferrolune::cli::cmd
