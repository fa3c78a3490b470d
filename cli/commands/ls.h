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
#include "cli/commands/table.h"
#include "core/json/json_value.h"
#include "core/repo/repo.h"
#include "core/restore/at.h"

namespace ferrolune::main {

Result<void> ls_command(const cli::cmd::Ls& command);

// The snapshot `at` names, or without it this computer's newest (another
// computer's snapshots don't count: without one of its own, the failure
// names the others' for `--at`).
Result<repo::Snapshot> pick_snapshot(repo::Repo& repo, const std::optional<restore::At>& at);

// One line per entry, in order: the size right-aligned, the name, and "/"
// after a folder's. A missing or ill-typed member reads as 0, "" or a file.
std::string entry_lines(const std::vector<json::Value>& entries);

}  // namespace ferrolune::main
