// The worker: the one thread ("backup") that keeps this computer backed up
// without being asked. It sleeps until the change watcher reports changes
// or something pokes it (a `run` request, a settings change), then decides
// what the pass covers: only the folders that changed, or a full walk of
// every folder (after 7 days, after the clock went back, when the rules
// changed, when a watcher lost events, or when asked). It runs the pass,
// records the outcome, spends pass credit and waits again. While the watch
// limit leaves folders unwatched, or no watcher could be made (the user's
// inotify instances all in use; the worker tries again at every turn),
// every pass walks everything and the worker wakes by itself for a walk
// every few minutes (kUnwatchedLook).
//
// Linux keeps no journal of changes, so nothing replays what changed while
// no agent ran: the start-up notes last-full-walk as never and the first
// pass after every start walks everything. The watcher's events are batched
// for kLatency after the first of them, as the changes of one save come in
// bursts.
//
// While it waits it tells the status (`next_pass`) when its next pass comes
// and why then: changes gathering, credit spent, a failed pass's retry; and
// how many folders' changes a failed pass left for the next one.
//
// Whether backups may run at all is the hold's: it pauses the backup run
// control, and the worker waits at its next checkpoint. The loop ends when
// the run control is stopped.
//
// Thread-safety: the loop runs on its own thread; its records are its own.
// It takes the state's group locks one at a time and never across a pass,
// a wait or a file operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/run/skip_tallies.h"
#include "agent/state/agent_state.h"
#include "agent/state/pacing.h"
#include "core/backup/config.h"
#include "core/backup/progress.h"
#include "core/backup/watcher.h"
#include "core/records/settings.h"
#include "core/repo/snapshot.h"

namespace ferrolune::daemon {

// How long the watcher's events gather before a pass takes them.
inline constexpr std::chrono::seconds kLatency{30};
// A turn that may not pass (words unconfirmed, settings held) waits this
// after its wait for work.
inline constexpr std::chrono::seconds kHeldTurnPause{1};
// At most this many "problem" lines per pass.
inline constexpr size_t kProblemLines = 50;

// The worker's own record; nothing else reads or writes it.
struct WorkerState {
  std::vector<std::filesystem::path> roots;
  // Roots added since the watcher started: walked in full at the next pass.
  std::vector<std::filesystem::path> pending;
  // The change set of a failed change-set pass, merged into the next one.
  std::optional<backup::ChangedSet> carried;
  // A rescan the watcher asked for walks everything from this moment on
  // (monotonic).
  std::chrono::nanoseconds rescan_not_before{0};
  PassCredit credit;
  std::shared_ptr<watch::Watcher> watcher;
  bool walk_owed_here = true;
  bool rescan_pending = false;
  // The watch limit left folders without a watch, as the last take said:
  // every pass walks everything, and the worker walks by itself between.
  bool unwatched = false;
  // When the last full walk that worked ended (monotonic).
  std::chrono::nanoseconds walked_at{0};
  // Without a watcher: the last wait ended for a poke (its flag is cleared
  // as the wait ends), for the next turn to tell from a look of its own.
  bool poked = false;
};

// What the worker's own walks hang on, from its record.
OwnWalks own_walks(const WorkerState& worker);

// What one turn decided, kept for its outcome.
struct Turn {
  std::optional<backup::ChangedSet> changes;  // a copy; none for a full walk
  uint64_t decided_at = 0;                    // unix seconds
  bool rules_changed = false;
  std::string rules;           // the fingerprint of this pass's rules
  std::string previous_rules;  // the note `rules` before it
  uint64_t cursor = 0;         // the watcher's cursor; 0 without one
  std::optional<uint64_t> seq_before;
  bool full() const { return !changes; }
};

enum class Wait : uint8_t { Work, Credit, Latency, Held, Room };

// What the loop calls outside itself; every member has a working default
// (tests replace some). The upkeep schedule and the settings' application
// plug in here.
struct WorkerSeams {
  std::function<Result<config::Config>(AgentState&)> load_settings;
  std::function<void(AgentState&, const config::Config&)> apply_settings;
  std::function<void(AgentState&, const config::Config&)> upkeep;
  // Reads power and heat again once the surroundings are watched.
  std::function<void(AgentState&)> read_power;
  // A watcher over the roots that gathers no change under `ignored`.
  std::function<std::shared_ptr<watch::Watcher>(AgentState&,
                                                const std::vector<std::filesystem::path>& roots,
                                                std::vector<std::filesystem::path> ignored)>
      watch;
  std::function<Result<repo::Snapshot>(repo::Repo&, const backup::BackupConfig&, control::Control&,
                                       backup::Progress&)>
      run_pass;
  // Called in place of every wait when set: what is waited for and how long.
  std::function<void(Wait, std::chrono::nanoseconds)> wait;
  // Start the skip tallies off the worker's thread; false when they can't.
  std::function<bool(std::shared_ptr<AgentState>, FullTallyJob)> full_tally;
  std::function<bool(std::shared_ptr<AgentState>, NewSkipsJob)> tally_new_skips;
  // The bytes free on the disk that holds a folder.
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> free_bytes;
};

WorkerSeams default_seams();

// Runs until the backup run control is stopped. `settings`: the ones loaded
// at start-up.
void worker_loop(AgentState& state, config::Config settings, WorkerSeams seams = default_seams());

// Starts the worker thread; false when it can't be started.
bool start_worker(std::shared_ptr<AgentState> state, config::Config settings);

// ---- The parts of a turn (worker_pass.cc, pass_outcome.cc) ----

// Configures the pass for the settings and the decided changes, runs it and
// clears `pass_started` however it ends.
Result<repo::Snapshot> run_agent_pass(AgentState& state, const config::Config& settings,
                                      const Turn& turn, const WorkerSeams& seams);

// The failure as the person is shown it: in words for a full disk and for
// storage refusing the keys (failure_words), else the message with its
// causes. `saved_bytes`: what the pass had put into storage; `left_behind`:
// whether failed passes left packs that a prune gives back.
std::string failure_text(const Error& error, const config::Config& settings,
                         const config::Home& home, uint64_t saved_bytes, bool left_behind);

// Sets the change set a failed pass leaves for the next one (none once a
// pass has taken it, or a full walk covered it), and shows how many folders
// it holds in the status, among the changes waiting.
void keep_carried(AgentState& state, WorkerState& worker,
                  std::optional<backup::ChangedSet> changes);

// Records what the pass came to; none when it was stopped (the loop ends),
// else how the turn ended, which sets the wait.
// A disk that a pass found full: where, and the bytes free on it once the
// pass had failed.
struct FullDisk {
  std::filesystem::path place;
  uint64_t free = 0;
};
struct LoopValues {
  config::Config settings;
  uint64_t last_full_walk = 0;
  bool shut_out = false;
  std::optional<FullDisk> full_disk;
  // The backup folder the last pass found not there, looked for while the
  // retry waits.
  std::optional<std::filesystem::path> folder_away;
};
std::optional<TurnEnd> record_outcome(AgentState& state, WorkerState& worker, LoopValues& loop,
                                      const Turn& turn, const Result<repo::Snapshot>& result);

// After a pass that ended with a snapshot (pass_tallies.cc): what the pass
// newly left out joins the stored tally, and the tallies it calls for
// start. Unless the rules changed since a tally was kept, the items the
// rules now keep out are reported: by the full tally when this was a full
// walk and one is due, else by a tally of just those. After a full walk the
// full tally starts when due and none runs. Throws kSpawnFailed when a
// thread can't be started.
void tally_after_pass(AgentState& state, const Turn& turn, const config::Config& settings,
                      const WorkerSeams& seams);

}  // namespace ferrolune::daemon
