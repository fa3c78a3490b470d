// Listing the snapshots that can be restored and bringing files back: each
// command asks the agent first and, when none answers, does the same work
// in this process on the backup opened here.
//
// Main thread only. A restore stops on SIGINT or SIGTERM as stop_signals.h
// says, done here or by the agent, and says what it leaves
// (`stopped_text`).
#pragma once

#include <filesystem>
#include <vector>

#include "base/error.h"
#include "core/json/json_value.h"
#include "core/records/protocol.h"
#include "core/records/replies.h"
#include "core/repo/snapshot.h"
#include "core/restore/restore.h"

namespace ferrolune::cli::cmd {

struct Restore;

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

inline constexpr std::string_view kEmptyTo = "cannot make an empty path absolute";

Result<void> snapshots_command(bool json);
Result<void> restore_command(const cli::cmd::Restore& command);

// A path as a person types it: a relative one is taken against the working
// folder (its "." and ".." worked out by their names, as a shell's `cd`
// does), an absolute one as it is. Links are not followed: the backup holds
// a path as it was walked.
std::filesystem::path from_here(const std::filesystem::path& typed);

// The snapshot `--at` names, for a request: neither key without it.
records::PointKeys point_keys(const std::optional<restore::At>& at);

// One line per snapshot, the newest (last of the list) first.
std::string snapshot_lines(const std::vector<repo::Snapshot>& list);

// What a restore stopped part way says: how many of its files are whole,
// that running it again finishes it, and where the files it had begun wait.
std::string stopped_text(const records::RestoreStopped& stopped);

// What a restore says: where it came from, its note, and the outcome.
std::string restore_text(const restore::Outcome& outcome, const std::optional<std::string>& from,
                         const std::optional<std::string>& note);

}  // namespace ferrolune::main
