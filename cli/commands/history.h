// Looking into the backup's past from the command line: `versions` lists
// the saved versions of one file and how long each stays, `search` finds
// saved files by name, `activity` shows what was done over the last days.
// Each asks the agent first and, when none answers, does the same work in
// this process; with `json` it prints the record for the app instead of
// text. `versions` of a path with no saved version prints why and ends the
// process with status 1 (with `json`, the empty history and success); a
// relative path starts from the working folder. `versions` lets only the
// app (or a person at a terminal) ask;
// `search` and `activity` are app-only: the gate runs before them.
//
// The text makers are pure: they take the records and the present time
// (unix seconds), so they can be called without an agent or a backup.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/restore/history_results.h"
#include "core/state/activity.h"

namespace ferrolune::cli::cmd {

struct Versions;
struct Search;
struct Activity;

}  // namespace ferrolune::cli::cmd

namespace ferrolune::main {

Result<void> versions_command(const cli::cmd::Versions& command);
Result<void> search_command(const cli::cmd::Search& command);
Result<void> activity_command(const cli::cmd::Activity& command);

// "2026-03-05": the UTC date of a unix time.
std::string date_text(uint64_t unix_seconds);
// The cancel test of a search run here, where nobody can hang up.
bool never_stop();

std::string versions_text(const history::FileHistory& history, uint64_t now);
std::string search_text(const history::Found& found, uint64_t now);
std::string activity_text(const std::vector<activity::Entry>& entries, uint64_t now);

}  // namespace ferrolune::main
