// The two tally jobs the worker hands off after a pass, each on a thread
// of its own so that the pass's outcome is recorded and the next pass may
// start while folders are measured.
//
// The full tally measures everything the full walk left out and replaces
// the stored groups; it walks a lot, so the worker runs it at most once
// every 28 days (or when the stored groups can't tell a new folder from a
// counted one) and one at a time (`skip_counting`, which the status reply
// shows). The tally of new skips measures only what a pass newly left out,
// folder by folder, and merges it into the stored groups, every folder once
// however many passes met it before its count came in; so what begins to
// be left out shows after the pass that met it. Both report the items the
// rules now keep out of the backup, and the full tally notices other backups
// inside the protected folders.
//
// Measuring runs at the utility class and under the backup run control, so
// a hold pauses it and a stop ends it with nothing written.
//
// Thread-safety: each job runs on its own thread and touches the state only
// through the skip-tally operations, one group lock at a time.
#pragma once

#include <memory>
#include <vector>

#include "agent/state/agent_state.h"
#include "core/backup/progress.h"
#include "core/select/skips.h"

namespace ferrolune::daemon {

struct FullTallyJob {
  excludes::Skips skips;                  // what the full walk left out
  std::vector<backup::KeptOut> report;    // the items to report as kept out
};

struct NewSkipsJob {
  std::vector<backup::KeptOut> kept_out;  // backed up before: counted and reported
  std::vector<excludes::SkippedFolder> left_out;  // never backed up: counted only
  // The included folders: neither counted nor entered.
  excludes::PathSet passed_over;
};

// Expects `skip_counting` set by the caller, and clears it when done,
// whatever happened. Without a home folder, or when measuring fails,
// nothing is written or recorded.
void full_skip_tally(AgentState& state, FullTallyJob job);

// One measurement per folder; the first that fails ends the job with
// nothing merged or logged.
void tally_new_skips(AgentState& state, const NewSkipsJob& job);

// Each on a new thread; false when the thread can't be started.
bool start_full_skip_tally(std::shared_ptr<AgentState> state, FullTallyJob job);
bool start_tally_new_skips(std::shared_ptr<AgentState> state, NewSkipsJob job);

}  // namespace ferrolune::daemon
