// The running agent's shared state: the one record every agent thread holds
// once the backup is open. Built exactly once by the start-up, never rebuilt
// and never torn down while the process lives; waiting mode has none.
//
// Four handles are fixed at construction (the backup, its run control, the
// log writer, the notifier) and read freely. Everything that changes sits in
// small groups, each behind its own lock, so that a slow reader of one group
// (a status reply copying lists) never holds up a writer of another (the
// power callback). Single values written by one thread and read by others
// are plain atomics.
//
// Lock order. An operation takes one group's lock, copies or changes what it
// needs and lets go before it takes the next; no lock is held across a pass,
// a wait, a storage call or a socket write. Where locks nest, they come in
// this order:
//   1. `settings_lock`, before any group's lock;
//   2. `pause`, then `quiet_hours`, then `maker_hold`: the timer holds
//      `pause` while it reads the other two, so nothing takes `pause` while
//      holding either of those;
//   3. `restore`, then `restore_control` (agent/commands/restore.h).
// The repository's locks have their own order (repo.h).
// clang holds a function to the order of the mutexes it takes itself, so
// the first is marked on `settings_lock`. The others pass through Locked<T>,
// which takes its mutex inside its own calls, out of the check's sight:
// they are kept by hand, as written here. The worker holds the `poke` mutex
// only around its wait.
//
// What must survive a restart is written to a note by the operation that
// changes it and read back by `make_agent_state`; nothing here persists by
// itself.
//
// Thread-safety: every member may be used from any thread. Groups are
// Locked<T> or, where a condition variable waits on the group (`pause`,
// `poke`), an annotated mutex with its guarded fields, checked by the clang
// build.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/state/restore_threads.h"
#include "agent/state/start_thread.h"
#include "base/error.h"
#include "base/fixed.h"
#include "base/locked.h"
#include "base/thread_safety.h"
#include "core/backup/progress.h"
#include "core/backup/watcher.h"
#include "core/control/control.h"
#include "core/json/json_value.h"
#include "core/records/notes.h"
#include "core/records/replies.h"
#include "core/records/settings.h"
#include "core/records/status.h"
#include "core/repo/notes.h"
#include "core/repo/repo.h"
#include "core/state/drives.h"
#include "core/state/logs.h"
#include "core/state/state_folder.h"
#include "core/upkeep/job_progress.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "update/update.h"

namespace ferrolune::daemon {

// A pause without an end: it lasts until resumed.
inline constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();
// How long history is kept unless the settings keep it for ever.
inline constexpr uint64_t kHistorySeconds = 31'536'000;
inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kBackingUp = "backing up";

// (path, why) and (path, size), as the pass records them.
using PathWhy = backup::PathNote;
using PathSize = backup::PathSize;

// The worker's status words, the times of the latest snapshot and the
// problems the status reply shows; copied whole by the reply.
struct StatusGroup {
  std::string_view state = kIdle;  // kIdle or kBackingUp
  std::optional<uint64_t> paused_until;  // the pause as the hold last saw it
  std::optional<uint64_t> last_success;
  std::optional<uint64_t> latest_seq;
  std::optional<uint64_t> latest_since;  // when the latest snapshot was first recorded
  // Positive when this computer's clock is ahead of storage.
  std::optional<int64_t> clock_skew;
  std::optional<uint64_t> last_verified;
  std::optional<std::string> last_error;    // the last pass's failure
  // That failure was storage's (refusing the keys, out of reach, a backup
  // folder that isn't there or can't be written): it says how storage is,
  // until a pass works.
  bool storage_failed = false;
  // What the agent waits for while that failure stands, if it says
  // (failure_words.h's `awaited`).
  std::optional<std::string_view> waits_for;
  std::optional<std::string> upkeep_error;  // the last scheduled upkeep's failure
  bool upkeep_stuck = false;                // that failure won't pass by itself
  // That failure was storage shutting this computer out (refused keys,
  // payment, space): the next pass that works shows it is over.
  bool upkeep_shut_out = false;
  std::optional<std::string> check_problem;  // what the last finished check found
  std::optional<std::string> copied_from_host;
  std::optional<records::LastCheck> last_check;  // its `stuck` is the overdue mark
  uint64_t protected_files = 0;
  uint64_t protected_bytes = 0;
  bool words_unconfirmed = false;
};

struct ConditionsGroup {
  bool on_battery = false;
  bool low_power = false;
  bool thermal_serious = false;  // serious or worse: "hot"
  bool expensive_network = false;
  bool constrained_network = false;
  bool operator==(const ConditionsGroup&) const = default;
};

// The pause, with the condition variable that wakes the timer on a change.
struct PauseGroup {
  Mutex mutex;
  std::condition_variable_any changed;
  // Unix seconds the pause lasts until (kNoEnd: until resumed); none when
  // not paused.
  std::optional<uint64_t> until FL_GUARDED_BY(mutex);
};

struct NetworksGroup {
  std::vector<config::BlockedNetwork> blocked;
  std::optional<std::string> current;  // this network's identity, once known
};

struct DrivesGroup {
  drives::Drives state;
  std::vector<config::DriveChoice> choices;
  // How long history is kept; none when it is kept for ever.
  std::optional<uint64_t> history_span = kHistorySeconds;
  std::optional<std::filesystem::path> store_folder;  // of a folder store
  bool only_sources = false;  // while set, the drive refresh does nothing
  bool offering = false;      // drives the settings don't name are offered
};

struct IgnoredInstructions {
  uint64_t day = 0;  // unix seconds / 86400 of the last one ignored
  uint32_t count = 0;
};

enum class Access : uint8_t { No = 0, Yes = 1, Unknown = 2 };

// Backups stopped by the maker's signed instruction, until `until`.
struct MakerHold {
  std::string note;
  uint64_t until = 0;
};

// The person's choices as the previous pass was configured (none before
// the first pass), to find rules turned back on and folders no longer
// included.
struct PreviousChoices {
  std::set<std::string> rules_off;
  std::optional<std::vector<std::filesystem::path>> included;
};

// Why the worker's next pass comes when it does.
enum class NextPassWhy : uint8_t {
  None,
  Gathering,  // changes gather a little while, so that one save makes one pass
  Credit,     // passes ran one after another; the next waits for credit
  Retry,      // the last pass failed; it is tried again then
  Room,       // the last pass filled its disk; the next waits for room there
};

// What the worker knows of its next pass, for the status reply: when it
// comes (unix seconds; 0 while the worker can't tell) and why then, and how
// many folders' changes a failed pass left for the next one.
struct NextPass {
  uint64_t at = 0;
  NextPassWhy why = NextPassWhy::None;
  size_t carried = 0;
  bool operator==(const NextPass&) const = default;
};

// The worker's poke, for when there is no change watcher to poke.
struct PokeGroup {
  Mutex mutex;
  std::condition_variable_any changed;
  bool poked FL_GUARDED_BY(mutex) = false;
};

// The running or most recent pass's progress behind a reader-writer lock:
// readers hold the read side only to take a reference or to let go of the
// pass's local snapshot; the worker puts a fresh one in place per pass.
class ProgressSlot {
 public:
  std::shared_ptr<backup::Progress> current() const FL_EXCLUDES(mutex_);
  void replace(std::shared_ptr<backup::Progress> progress) FL_EXCLUDES(mutex_);
  void let_go_of_view() const FL_EXCLUDES(mutex_);

 private:
  mutable SharedMutex mutex_;
  std::shared_ptr<backup::Progress> progress_ FL_GUARDED_BY(mutex_) =
      std::make_shared<backup::Progress>();
};

// What the start-up hands over; every handle must be set.
struct AgentParts {
  repo::Repo::Ref repo;
  std::shared_ptr<control::Control> backup_control;
  std::shared_ptr<logs::Logs> logs;
  std::shared_ptr<platform::Notifier> notifier;
  // The keeper of the anchored notes' digests (the keychain item).
  std::shared_ptr<repo::Anchor> anchor;
  config::Home home;
  // The running program's version (the status reply's `version`).
  std::string version;
  // Whether the settings loaded at start hold backups.
  bool settings_hold = false;
  // Must outlive the state; also the clock the backup was opened with.
  const platform::Clock* clock = &platform::system_clock();
  // The self-update state; none only where no app is involved (tests of
  // other parts).
  std::shared_ptr<update::Update> update;
  // What restores run on; none only where no restore runs (tests of other
  // parts).
  std::shared_ptr<RestoreThreads> restore_threads;
  // Where the backup was opened: the settings' store at start.
  config::StoreConfig opened_store;
  // Starts the agent afresh once it is idle, for settings only a fresh
  // opening of the backup takes (another place, other keys); returns at
  // once. None where nothing restarts (tests of other parts).
  std::function<void(AgentState&)> restart;
  // What the upkeep asked for over the socket runs on; none only where none
  // runs (tests of other parts).
  StartThread start_thread;
};

class AgentState : public std::enable_shared_from_this<AgentState> {
 public:
  // Every field at its start value (see make_agent_state for the notes).
  explicit AgentState(AgentParts parts);
  AgentState(const AgentState&) = delete;
  AgentState& operator=(const AgentState&) = delete;

  // Unix seconds now, by the agent's clock.
  uint64_t now() const { return clock.unix_seconds(); }
  // Posts "com.ferrolune.status", best effort.
  void announce() const;
  // Where the agent's notes live.
  const std::filesystem::path& state_folder() const { return repo->state_folder(); }

  // ---- Fixed at construction ----
  const repo::Repo::Ref repo;
  const std::shared_ptr<control::Control> backup_control;
  const std::shared_ptr<logs::Logs> logs;
  const std::shared_ptr<platform::Notifier> notifier;
  const std::shared_ptr<repo::Anchor> anchor;
  const config::Home home;
  const std::string version;
  const platform::Clock& clock;
  const std::shared_ptr<update::Update> update;
  const std::shared_ptr<RestoreThreads> restore_threads;
  const config::StoreConfig opened_store;
  const std::function<void(AgentState&)> restart;
  const StartThread start_thread;

  // ---- Groups, one lock each ----
  Locked<std::shared_ptr<control::Control>> restore_control;
  Locked<records::RestoreStatus> restore;
  // The one-path restores running now, each listed by its handler.
  Locked<std::vector<RunningFileRestore>> file_restores_running;
  Locked<StatusGroup> status;
  // Files the last pass could not read: the problems from before this pass.
  Locked<std::vector<PathWhy>> unreadable;
  Locked<ConditionsGroup> conditions;
  PauseGroup pause;
  Locked<std::optional<config::Window>> quiet_hours;
  Locked<NetworksGroup> networks;
  Locked<DrivesGroup> drives;
  Locked<std::vector<std::filesystem::path>> drives_back;
  // Held while settings are reloaded and applied, so that two changes never
  // interleave; guards no data.
  Mutex settings_lock FL_ACQUIRED_BEFORE(pause.mutex, poke.mutex);
  Locked<std::optional<records::SkippedSummary>> skipped_summary;
  Locked<std::vector<PathSize>> large_waiting;
  Locked<std::vector<PathWhy>> marked_waiting;
  Locked<std::vector<std::string>> nested;
  Locked<IgnoredInstructions> ignored_instructions;
  Locked<Access> access{Access::No};
  PokeGroup poke;
  // On the monotonic clock.
  Locked<std::optional<std::chrono::nanoseconds>> pass_started;
  // The upkeep job running now ("tidying", "verifying"): static texts.
  Locked<std::optional<std::string_view>> job;
  // How far that job has got; none while no job holds the slot.
  Locked<std::shared_ptr<upkeep::JobProgress>> job_progress;
  Locked<std::optional<records::FirstBackup>> first_backup;
  // The first backup a size walk is measuring now (its `of`); none while no
  // walk runs.
  Locked<std::optional<Id16>> first_backup_counting;
  Locked<std::optional<std::string>> announced_hold;
  Locked<std::optional<MakerHold>> maker_hold;
  Locked<std::optional<json::Value>> instruction_note;
  Locked<PreviousChoices> previous_choices;
  Locked<std::shared_ptr<watch::Watcher>> watcher;
  // Written by the worker alone.
  Locked<NextPass> next_pass;
  ProgressSlot progress;

  // ---- Single values ----
  std::atomic<uint64_t> upload_limit{0};  // bytes per second; 0: none
  std::atomic<uint64_t> walk_owed{0};     // unix seconds; 0: none
  std::atomic<uint64_t> network_generation{0};
  std::atomic<uint64_t> file_restores{0};
  std::atomic<bool> settings_hold;
  std::atomic<bool> power_watched{false};
  // Written by the worker alone: it has no change watcher, since none could
  // be made (it tries again at every turn).
  std::atomic<bool> no_watcher{false};
  std::atomic<bool> auto_throttle{false};
  std::atomic<bool> snapshots_usable{true};
  std::atomic<bool> prune_queued{false};
  std::atomic<bool> skip_counting{false};
};

// Builds the state and fills it from the notes that outlive a run: the
// pause (paused-until), the drives, the backups found inside left-out
// folders, and the maker's hold of a stop instruction taken before.
std::shared_ptr<AgentState> make_agent_state(AgentParts parts);

// Wakes the worker: pokes the change watcher when there is one (with the
// full flag), else sets `poked` and wakes the worker's wait.
void poke_worker(AgentState& state, bool full);

// The worker's state word; a change posts "com.ferrolune.status".
void set_state(AgentState& state, std::string_view word);

inline constexpr std::string_view kTidying = "tidying";
inline constexpr std::string_view kVerifying = "verifying";
inline constexpr std::string_view kJobRunning =
    "Ferrolune is already tidying or checking this backup. Try again when it's done";

// Claims the job slot for `name` (a static text), with fresh counters for
// the job; kJobRunning while another job holds it. Claiming and releasing
// post "com.ferrolune.status".
Result<void> claim_job(AgentState& state, std::string_view name);
void release_job(AgentState& state);

// The job slot held for as long as the claim lives.
class JobClaim {
 public:
  static Result<JobClaim> claim(AgentState& state, std::string_view name);
  JobClaim(JobClaim&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)), progress_(std::move(other.progress_)) {}
  JobClaim(const JobClaim&) = delete;
  JobClaim& operator=(const JobClaim&) = delete;
  JobClaim& operator=(JobClaim&&) = delete;
  ~JobClaim() {
    if (state_) release_job(*state_);
  }
  // The counters the job writes, which the status shows.
  upkeep::JobProgress* progress() const { return progress_.get(); }

 private:
  JobClaim(AgentState& state, std::shared_ptr<upkeep::JobProgress> progress)
      : state_(&state), progress_(std::move(progress)) {}
  AgentState* state_;
  std::shared_ptr<upkeep::JobProgress> progress_;
};

}  // namespace ferrolune::daemon
