// What a pass run by the front end leaves behind: a line in the log, an
// entry in the activity record and the last-good note, all in the open
// backup's state folder.
//
// The report is copied out of the pass's progress once it stopped
// changing, so the log line and the activity entry tell the same numbers.
// Main thread only.
#pragma once

#include <string>

#include "core/backup/progress.h"
#include "core/repo/repo.h"
#include "core/state/activity.h"

namespace ferrolune::main {

// What the activity entry tells of a finished pass: its counters, and the
// saved, problem and left-out lists as the progress kept them.
activity::PassReport report_of(const backup::Progress& progress);

// `text` is the failure with its causes.
void record_failed_pass(const repo::Repo& repo, const std::string& text);
// `up_to_date` as outcome_notes.h's caught_up: whether the last-good note
// moves on.
void record_pass(const repo::Repo& repo, const repo::Snapshot& snapshot,
                 const activity::PassReport& report, bool saved_new, bool up_to_date);

}  // namespace ferrolune::main
