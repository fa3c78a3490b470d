// The agent's restore status (records::RestoreStatus) as a restore starts
// and ends: what a new restore puts in its place, and what the restore
// thread writes when the restore is over, however it ended.
//
// A new restore replaces the whole record; what a finished restore wrote
// (`finished`, `error`, `failed`, `outcome`) stays readable until then, so
// that `restore_status` still says how the last one went.
//
// Pure functions on a record the caller holds under its lock; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/state/restore_threads.h"
#include "base/error.h"
#include "core/records/replies.h"
#include "core/restore/restore.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kWhereTo = "where should it go?";
inline constexpr std::string_view kRestoreRunning = "a restore is already running";
inline constexpr std::string_view kNoRestore = "no restore is running";
inline constexpr std::string_view kStoppedUnexpectedly = "the restore stopped unexpectedly";

// The outcome as replies write it.
records::Outcome outcome_record(const restore::Outcome& outcome);

// A restore of `path` (everything when none) into `dest`, running from
// now: nothing done yet, nothing of the previous restore kept.
records::RestoreStatus restore_begun(std::optional<std::string> path, std::string dest,
                                     std::optional<std::string> from,
                                     std::optional<std::string> note);

// Copies how far the restore has got into its status.
void copy_counts(records::RestoreStatus& status, const restore::RestoreProgress& progress);

// A running one-path restore as `restore_status` lists it.
records::FileRestoreShown file_restore_shown(const RunningFileRestore& running);

// The restore is over: not active, the final byte counts, and either its
// outcome (`waiting` for cold data, `finished` once every file is there) or
// its failure with the causes, each file it could not restore in `failed`,
// and, when it was stopped, what it leaves in `stopped`.
void restore_over(records::RestoreStatus& status, const Result<restore::Outcome>& result,
                  const restore::RestoreProgress& progress);

// The restore thread ended without writing its result (it broke): a status
// still active says so with kStoppedUnexpectedly.
void restore_broke(records::RestoreStatus& status);

}  // namespace ferrolune::daemon
