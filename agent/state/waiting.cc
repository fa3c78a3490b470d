/*
 * Answers for an agent whose backup isn't open yet. A failed attempt to open is sorted into flags
 * on a shared `Waiting`; from those, the settings and the notes in the state folder,
 * `waiting_status` builds the same kind of reply a running agent gives. `open_may_pass` tells
 * failures worth another attempt from final ones. Requests to pause or to try at once go through
 * the same object's mutex and wake whoever waits on its condition variable.
 */
#include "agent/state/waiting.h"

#include <unistd.h>

#include <algorithm>

#include "agent/shared/agent_notes.h"
#include "agent/shared/failure_words.h"
#include "agent/shared/paused_note.h"
#include "agent/state/startup_state.h"
#include "agent/state/status_reply.h"
#include "base/error_kinds.h"
#include "core/backup/surroundings.h"
#include "core/repo/state_folder.h"
#include "core/state/loader.h"

namespace ferrolune::daemon {
namespace {

// The first backup's progress, while no backup has succeeded and the note
// is still for the folders and rules the settings name.
std::optional<records::FirstBackupShown> first_backup_shown(const WaitingPlace& place,
                                                            const std::filesystem::path& folder) {
  Result<config::Loaded> loaded = config::load(place.home);
  if (!loaded) return std::nullopt;
  std::optional<records::FirstBackup> noted =
      load_first_backup(folder, place.keys, place.home, loaded->config);
  if (!noted) return std::nullopt;
  return bytes_done_shown(*noted);
}

}  // namespace

std::string waiting_reason(const Waiting& waiting) {
  // The order matters: an attempt under way hides what the last one left behind, and a full disk
  // goes before the recorded reason. Out of reach is said when none is recorded.
  if (waiting.starting.load()) return std::string(kStartingReason);
  if (waiting.disk_full.load()) return std::string(kDiskFullReason);
  return waiting.reason.copy().value_or(std::string(kOutOfReachReason));
}

std::string waiting_refusal(const Waiting& waiting, const platform::Clock& clock) {
  const std::optional<StorageWait> wait = storage_wait(waiting.opening.copy().get(), clock);
  if (!wait) return waiting_reason(waiting);
  return wait_words(*wait, clock.unix_seconds()) + std::string(kOpeningOnStorage);
}

void note_failed_attempt(Waiting& waiting, const Error& failure) {
  // Each failure sets all three anew, so a full disk or a held lock from an earlier attempt
  // doesn't linger; an error without `FolderAway` clears the folder.
  waiting.disk_full = is_disk_full(failure);
  waiting.busy = lock_was_held(failure);
  const store::FolderAway* away = failure.find<store::FolderAway>();
  waiting.folder_away.set(away ? std::optional<std::filesystem::path>(away->folder)
                               : std::nullopt);
}

bool storage_failed(const Waiting& waiting) {
  return !waiting.starting.load() && !waiting.disk_full.load() &&
         waiting.trouble.load() != StorageTrouble::kNone;
}

bool open_may_pass(const Error& failure) {
  if (failure.has<config::NotSetUp>()) return false;
  // A held lock is marked `ForGood` yet may be let go, so it alone of the `ForGood` failures is
  // worth another attempt.
  return !failure.find<repo::ForGood>() || lock_was_held(failure);
}

bool lock_was_held(const Error& failure) {
  const repo::ForGood* for_good = failure.find<repo::ForGood>();
  return for_good && for_good->reason == repo::ForGood::Reason::LockHeld;
}

uint64_t pause_wait(uint64_t until, uint64_t now) {
  // An end already past gives 0, where the plain unsigned difference would wrap to a huge wait; a
  // far end is capped.
  return std::min(until > now ? until - now : 0, kLongestPauseWait);
}

namespace {

// What keeps the backup shut, as a running agent lists its own problems
// (with an empty path), so that a program reading `problems` sees what a
// person reads; an agent still opening the backup has none to list.
std::vector<records::PathAndWhy> waiting_problems(const records::StatusReply& out) {
  std::vector<records::PathAndWhy> all;
  if (out.last_error && *out.last_error != kStartingReason && *out.last_error != kAcceptedReason) {
    all.push_back({"", *out.last_error});
  }
  if (out.storage_wait && out.storage_wait->note) all.push_back({"", *out.storage_wait->note});
  return all;
}

// What the agent waits for, as a running one says it.
std::optional<std::string> waiting_for(const Waiting& waiting) {
  if (waiting.disk_full.load()) return std::string(kWaitingForRoom);
  if (waiting.folder_away.copy()) return std::string(kWaitingForFolder);
  const std::optional<std::string_view> awaited = waiting.awaited.copy();
  if (storage_failed(waiting) && awaited) return std::string(*awaited);
  return std::nullopt;
}

}  // namespace

records::StatusReply waiting_status(const WaitingPlace& place, const Waiting& waiting) {
  // Without a state folder the notes count as absent, and the reply is still built from `waiting`
  // and the settings.
  Result<std::filesystem::path> found = config::app_support_dir(place.home);
  const std::filesystem::path folder = found ? *found : std::filesystem::path();
  const std::optional<uint64_t> paused =
      found ? read_paused_until(folder, place.keys, place.anchor, place.now) : std::nullopt;
  const std::optional<records::LastGood> good =
      found ? read_last_good(folder) : std::nullopt;
  const uint64_t verified = found ? read_time_note(folder, note::kLastVerified) : 0;
  const SettingsView settings = settings_view(place.home);

  records::StatusReply out;
  out.engine_path = engine_path();
  // A last good backup means the first is over, so its progress is looked up only without one.
  if (!good && found) out.first_backup = first_backup_shown(place, folder);
  out.full_disk_access = surroundings::full_disk_access();
  out.hosted = settings.hosted;
  out.key_fingerprint = place.keys.fingerprint();
  if (found) out.last_check = read_last_check(folder);
  // A lock let go since the last attempt is no one's: the loop is opening
  // the backup now.
  const bool let_go = waiting.busy.load() && found && !repo::lock_held(*found);
  out.last_error = let_go ? std::string(kStartingReason) : waiting_reason(waiting);
  if (good) out.last_success = good->time;
  // 0 means there is no such note, so the field stays unset rather than showing a time in 1970.
  if (verified != 0) out.last_verified = verified;
  out.paused_until = paused;
  out.pid = static_cast<uint64_t>(::getpid());
  out.protected_bytes = good ? good->bytes : 0;
  out.protected_files = good ? good->files : 0;
  out.run = records::RunShown{};  // no pass: its eight counters at 0
  out.settings_note = settings.note;
  out.settings_waiting = settings.waiting;
  out.storage_failed = !let_go && storage_failed(waiting);
  out.storage_wait =
      storage_wait_shown(storage_wait(waiting.opening.copy().get(), *place.clock), place.now);
  // A pause comes first; otherwise a let-go lock reads as starting, in step with `last_error`.
  out.state = paused ? "paused" : waiting.starting.load() || let_go ? "starting" : "idle";
  out.version = place.version;
  if (out.state == "idle") out.waiting_for = waiting_for(waiting);
  out.waiting_for_space = waiting.disk_full.load();
  out.waiting_for_storage = true;
  // Must come after the fields above: it reads `last_error` and `storage_wait` from the reply
  // itself.
  out.problems = waiting_problems(out);
  return out;
}

void ask_to_try_now(Waiting& waiting) {
  {
    // Set under the mutex, so a thread that tests the flag under it and then waits can't miss the
    // notify in between.
    MutexLock lock(waiting.pause_mutex);
    waiting.try_now = true;
  }
  waiting.pause_changed.notify_all();
}

void pause_while_waiting(const WaitingPlace& place, Waiting& waiting,
                         std::optional<uint64_t> until) {
  Result<std::filesystem::path> folder = config::app_support_dir(place.home);
  {
    // Both calls run under the mutex, so two requests can't mix their pauses. Without a folder
    // nothing is written, but the waiters are still woken.
    MutexLock lock(waiting.pause_mutex);
    if (folder) {
      write_paused_until(*folder, place.keys, place.anchor, until);
      sync_paused_by_others(*folder, place.keys, place.anchor, until, place.now);
    }
  }
  waiting.pause_changed.notify_all();
}

}  // namespace ferrolune::daemon
