// The integrity check: proof, a sample at a time, that the backup can still
// be read. One run brings the local index up to date, compares storage with
// what this computer has seen of it, tests that the backup's `config` object
// still opens (opening a backup goes on without it when the rest opens with
// the key), walks every tree of every snapshot, lists the pack files against
// the index, reads the packs that must be read (rotten ones and those a
// earlier check left to read first) and a random share `sample` of the
// others record by record, and reads at most one cold pack once storage
// has brought it back.
//
// It changes nothing in the backup (asking for a cold pack is its only
// request that changes storage): what it finds goes into the report, into
// the repository's rotten set, and into the notes check-read-first and
// cold-sample that carry work over to the next check.
//
// Errors: control::Stopped (stopped or paused, even when problems were
// found), "the check was cancelled", the error of catching up or listing
// snapshots, "this backup isn't where it was..." when problems were found
// and storage no longer holds the backup, or a later failure when nothing
// was found wrong before it. Damage found before a later failure (other
// than a stop) is reported rather than lost.
//
// Thread-safety: runs on the caller's thread and holds the work lock for
// reading from after its catch-up to its end, so no prune runs beside it.
#pragma once

#include <string_view>

#include "base/error.h"
#include "core/control/control.h"
#include "core/repo/repo.h"
#include "core/upkeep/check_walk.h"
#include "core/upkeep/job_progress.h"

namespace ferrolune::check {

// The local note of pack keys to read before the sample, one a line.
inline constexpr std::string_view kReadFirstNote = "check-read-first";

// Whether the report holds anything a person must hear about.
bool has_problems(const CheckReport& report);

// How a check that met `error` ends: the report when it has problems and
// the error is no stop, else the error.
Result<CheckReport> ended(CheckReport report, Error error);

// `progress`, when given, counts the packs read of those the check reads
// from storage and their bytes.
Result<CheckReport> check(repo::Repo& repo, const control::Control& control, double sample,
                          upkeep::JobProgress* progress = nullptr);

// The same, asking `cancel` before each stop test of the run control.
Result<CheckReport> check_with(repo::Repo& repo, const Cancel& cancel,
                               const control::Control& control, double sample,
                               upkeep::JobProgress* progress = nullptr);

}  // namespace ferrolune::check
