// Waiting mode: while the backup can't be opened at start for a reason that
// may pass (another process holds it, storage is out of reach, the disk is
// full), the agent keeps answering a few commands and tries again every
// minute. This holds what outlives one attempt, and the pure rules:
//
//   starting    the agent's first attempt is under way, or the backup has
//               opened and the agent is getting its threads going; then the
//               starting text is the reason;
//   reason      the text the last attempt left for the person (none: the
//               out-of-reach text); set only by the opening step;
//   disk_full   whether the last failure that passed was a full disk, which
//               then wins over the reason;
//   folder_away the backup folder the last attempt found not there; the
//               loop looks for it every few seconds and tries again as soon
//               as it is back;
//   trouble     what the reason tells of storage: nothing, storage refusing
//               the keys, or other trouble with it (out of reach, the
//               backup folder away or not writable); set with the reason,
//               with what that trouble keeps the agent waiting for, if it
//               says (awaited);
//   busy        whether the last attempt found the backup's lock held by
//               another process; the loop then waits for the lock to be let
//               go rather than a minute, and the status says so only while
//               some process still holds it;
//   pause       the lock and condition variable that order the paused-until
//               note's writes against the retry loop's look at it, so that a
//               resume wakes the loop at once;
//   run_asked   a `run` taken meanwhile, for a pass once the backup opens;
//   try_now     under the pause lock: a `run` or a `settings accept` taken
//               since the last attempt, which has the retry loop try again
//               at once rather than at the end of its minute
//               (`ask_to_try_now`).
//   opening     the wait watch of the store an attempt has opened, while the
//               attempt lasts: storage that stops answering while the backup
//               opens is told as it is during a pass.
//
// There is no AgentState while waiting: the pause lives in its note only,
// and the start reads it back once the backup opens, so a pause set while
// waiting stays in force.
//
// `waiting_status` is the status reply of a waiting agent: the keys the
// app needs to say why nothing is saved, from the notes and the settings,
// with every counter of a pass at 0 (the status record's short form).
//
// Thread-safety: one Waiting is shared by the retry loop and every
// connection thread; its members are safe to use from any of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/locked.h"
#include "base/thread_safety.h"
#include "core/crypto/keys.h"
#include "core/records/status.h"
#include "core/repo/notes.h"
#include "core/state/state_folder.h"
#include "core/store/wait_watch.h"
#include "platform/clock.h"

namespace ferrolune::daemon {

// Follows the lock failure's own text.
inline constexpr std::string_view kBusyReason = "{}. Backups start again once it's done.";
inline constexpr std::string_view kMovingInReason =
    "This computer hasn't finished taking over its backup, so nothing is being saved. Ferrolune "
    "keeps trying by itself.";
inline constexpr std::string_view kDiskFullReason =
    "This disk is full, so nothing is being saved. Free up some space and backups start again by "
    "themselves.";
inline constexpr std::string_view kStartingReason =
    "Ferrolune is still opening your backup. Try again in a moment.";
inline constexpr std::string_view kAcceptedReason =
    "Ferrolune is opening your backup with the settings you accepted. It keeps trying by "
    "itself.";
// Follows the storage note of `wait_words`.
inline constexpr std::string_view kOpeningOnStorage =
    " Ferrolune is still opening your backup and goes on when it answers; try again then.";
inline constexpr std::string_view kOutOfReachReason =
    "Ferrolune can't reach your backup right now, so nothing is being saved. It keeps trying by "
    "itself. If your backup is on a drive, plug the drive in.";

// What the reason of the last attempt tells of storage.
enum class StorageTrouble : uint8_t { kNone, kKeysRefused, kOther };

// A pause holds the retries at most this long before it is looked at again.
inline constexpr uint64_t kLongestPauseWait = 86'400;

struct Waiting {
  std::atomic<bool> starting{false};
  Locked<std::optional<std::string>> reason;
  std::atomic<StorageTrouble> trouble{StorageTrouble::kNone};
  Locked<std::optional<std::string_view>> awaited;
  std::atomic<bool> disk_full{false};
  Locked<std::optional<std::filesystem::path>> folder_away;
  std::atomic<bool> busy{false};
  Mutex pause_mutex;
  std::condition_variable_any pause_changed;
  // Whether the run asked for a full walk; none while none was asked for.
  Locked<std::optional<bool>> run_asked;
  bool try_now FL_GUARDED_BY(pause_mutex) = false;
  Locked<std::shared_ptr<store::WaitWatch>> opening;
};

// Has the retry loop try to open the backup again at once.
void ask_to_try_now(Waiting& waiting);

// The starting text while the agent starts, else the disk-full text while
// the disk is full, else the reason the last attempt left, else the
// out-of-reach text.
std::string waiting_reason(const Waiting& waiting);

// What a command the waiting agent doesn't answer is told: while an attempt
// to open the backup waits on storage that has stopped answering, that
// storage, which is what keeps the backup shut; else `waiting_reason`.
std::string waiting_refusal(const Waiting& waiting, const platform::Clock& clock);

// Keeps what a failed attempt to open the backup leaves for the next one:
// whether the disk was full, the lock held, the backup folder not there.
void note_failed_attempt(Waiting& waiting, const Error& failure);

// Whether the status shows storage's failure (the reason says how): storage
// is in trouble and nothing else (starting, a full disk) stands for it.
bool storage_failed(const Waiting& waiting);

// Whether a failure to open the backup may pass by itself: every failure
// but a missing set-up and the lasting refusals of the backup (a wrong key,
// a newer version needed); the lock held by another process passes.
bool open_may_pass(const Error& failure);

// Whether the failure is the backup's lock held by another process.
bool lock_was_held(const Error& failure);

// How long a pause ending at `until` holds the retries at `now`.
uint64_t pause_wait(uint64_t until, uint64_t now);

// What the waiting status reads beyond the notes.
struct WaitingPlace {
  const keys::Keys& keys;
  config::Home home;
  repo::Anchor& anchor;
  std::string version;
  uint64_t now = 0;
  const platform::Clock* clock = &platform::system_clock();  // for the wait watch
};

records::StatusReply waiting_status(const WaitingPlace& place, const Waiting& waiting);

// Sets the pause until `until` (kNoEnd: until resumed) or clears it with
// none, in the paused-until note, ends the outside pauses it replaces, and
// wakes the retry loop so that it looks at the pause again at once.
void pause_while_waiting(const WaitingPlace& place, Waiting& waiting,
                         std::optional<uint64_t> until);

}  // namespace ferrolune::daemon
