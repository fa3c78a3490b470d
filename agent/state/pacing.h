// When the worker runs its next pass: the pass credit that keeps passes from
// following each other too closely, the rule that turns a pass into a full
// walk of every folder, and how long the worker waits after each kind of
// turn.
//
// Pure rules over copied inputs and times the caller reads from its clock,
// so that every edge (a clock that went back, a wait of a fraction of a
// second) is exact in tests. Thread-safety: no state; a PassCredit belongs
// to the worker alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/error.h"

namespace ferrolune::daemon {

// Passes in hand after a long quiet time.
inline constexpr double kFullCredit = 6.0;
// One pass of credit comes back in this time.
inline constexpr std::chrono::seconds kCreditRefill{300};
// The credit never falls below this: passes that follow each other closely
// run one per kCreditRefill, never further apart, however many came before
// (pokes that cut waits short included).
inline constexpr double kLeastCredit = -1.0;
// A full walk at least this often, in unix seconds.
inline constexpr uint64_t kFullWalkEvery = 604'800;
// Waits between turns.
inline constexpr std::chrono::seconds kIdleWait{3600};
inline constexpr std::chrono::seconds kRetryWait{300};
inline constexpr std::chrono::seconds kShutOutWait{3600};
// A full disk comes back as soon as someone frees space; the pass that
// found it full tries again this soon, so that backups start again within a
// minute of that.
inline constexpr std::chrono::seconds kDiskFullWait{60};
// After a full disk, the next pass waits until that disk has this much more
// room than the failed pass left (or until someone asks for one): less
// would be taken up again at once.
inline constexpr uint64_t kRoomAgain = 1'048'576;
// How often a backup folder that isn't there is looked for while a retry
// waits: its return starts backups again this soon.
inline constexpr std::chrono::seconds kFolderLook{2};
// A rescan the watcher asks for walks everything at most this often.
inline constexpr std::chrono::seconds kRescanGap{3600};
// No wait for a due rescan is shorter than this.
inline constexpr std::chrono::seconds kShortestWait{1};
// While the watch limit leaves folders without a watch, or no watcher could
// be made at all, nothing tells of changes there: every pass looks through
// everything, and the worker looks by itself this long after the last full
// walk, so that an edit anywhere waits minutes, as a watched one may
// (kLatency, then up to kCreditRefill of credit). A look that finds nothing
// new spends no credit, but walks every folder: some 2.1 s of processor
// time (0.5 s of wall time on 8 cores) for a home of 200,000 files
// (bench/unwatched_walk_bench.sh), so at this pace about 1.2% of one core,
// which a shorter gap would soon double.
inline constexpr std::chrono::seconds kUnwatchedLook{180};

// The worker's pass credit and when it was last brought up to date (on the
// monotonic clock).
struct PassCredit {
  double credit = kFullCredit;
  std::chrono::nanoseconds at{0};
};

// Brings the credit up to `now` (one pass per kCreditRefill, never above
// kFullCredit; no credit for a clock that reads earlier than `at`) and
// spends one pass, never below kLeastCredit. Gives the wait before the next
// pass: zero while the credit stays at or above zero, else -credit ×
// kCreditRefill, so at most kCreditRefill.
std::chrono::nanoseconds spend_credit(PassCredit& credit, std::chrono::nanoseconds now);

// What the choice between a full walk and a change-set pass looks at.
struct WalkInputs {
  uint64_t now = 0;             // unix seconds at the decision
  uint64_t last_full_walk = 0;  // the note; 0 for never
  bool rules_changed = false;   // the rules' fingerprint differs from the note
  bool watcher = false;         // a change watcher runs
  bool asked_full = false;      // a poke asked for a full walk
  bool walk_owed = false;       // an earlier full walk failed or never ran
  bool rescan_due = false;      // the watcher lost events and the gap has passed
};

// Whether more than kFullWalkEvery has passed since the last full walk, or
// the clock now reads earlier than it (a clock set back could otherwise put
// the next full walk off for years).
bool walk_due_by_time(uint64_t now, uint64_t last_full_walk);
bool full_walk_due(const WalkInputs& in);

enum class TurnEnd : uint8_t { Saved, NothingNew, Failed, ShutOut, DiskFull };

// Whether a pass that ended so spends pass credit: only one that saved. A
// failed pass is paced by its own retry wait, and one that storage kept
// from saving (out of reach, full, refusing) must not leave the passes that
// follow once storage is back waiting for credit it never used.
bool spends_credit(TurnEnd end);

// The wait after a turn: kIdleWait after a pass that saved and after
// nothing new, kRetryWait after a failed pass, kShutOutWait after the hosted
// storage refused it for payment or space, kDiskFullWait after a disk
// filled up.
std::chrono::nanoseconds turn_wait(TurnEnd end);

// How a turn ends whose pass kept the last snapshot though no change started
// it and no one asked for it (`own_walk`: the worker walked by itself): as
// if nothing new had come, so that it spends no credit and the looks that
// stand in for unwatched folders never hold back a pass that changes call
// for. Any other turn ends as `end` says.
TurnEnd own_walk_end(TurnEnd end, bool own_walk, bool kept);

// Whether the failure is the hosted storage refusing with HTTP 402 or 507:
// retrying soon cannot help, so the next attempt waits longer and first asks
// the storage whether it takes writes again.
bool shut_out_by(const Error& failure);
// How the failed pass ended: shut out, a full disk, or any other failure.
TurnEnd failed_end(const Error& failure);

// What the full walks that no change starts hang on (times on the
// monotonic clock).
struct OwnWalks {
  bool rescan_pending = false;                    // the watcher lost events
  std::chrono::nanoseconds rescan_not_before{0};  // kRescanGap after the last full walk
  bool unwatched = false;                         // the watch limit left folders without a watch
  std::chrono::nanoseconds walked_at{0};          // when the last full walk ended
  bool watcher = true;                            // a change watcher runs
};

// Whether a pass now walks everything for what the watcher could not tell:
// a pending rescan once its gap has passed, and every pass while folders
// are unwatched or no watcher runs.
bool rescan_due(const OwnWalks& walks, std::chrono::nanoseconds now);

// When the worker wakes by itself to walk everything: a pending rescan at
// the end of its gap, and while folders are unwatched or no watcher runs
// kUnwatchedLook after the last full walk, whichever comes first; none when
// neither is owed.
std::optional<std::chrono::nanoseconds> own_walk_at(const OwnWalks& walks);

// The wait for work, shortened to the time left until the worker's own walk
// comes due (`walk_at`, on the monotonic clock, from own_walk_at), but never
// below kShortestWait.
std::chrono::nanoseconds wait_for_work_time(std::chrono::nanoseconds timeout,
                                            std::optional<std::chrono::nanoseconds> walk_at,
                                            std::chrono::nanoseconds now);

}  // namespace ferrolune::daemon
