#include "agent/run/waiting_mode.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/sync_point.h"

#include "agent/shared/paused_note.h"
#include "agent/state/pacing.h"

namespace ferrolune::daemon {
namespace {

// Holds the loop while a pause is in force, each wait ending at the
// pause's end or after a day, whichever comes first, or at a change.
void hold_while_paused(const WaitingContext& c, const WaitingSeams& seams) {
  Result<std::filesystem::path> folder = config::app_support_dir(c.home);
  if (!folder) return;
  Waiting& w = *c.waiting;
  MutexLock lock(w.pause_mutex);
  for (;;) {
    const uint64_t now = c.clock->unix_seconds();
    std::optional<uint64_t> until = read_paused_until(*folder, *c.keys, *c.anchor, now);
    if (!until) return;
    if (seams.held) seams.held();
    w.pause_changed.wait_for(lock, std::chrono::seconds(pause_wait(*until, now)));
  }
}

// Whether the backup folder the last attempt found not there is back.
bool folder_back(const Waiting& w) {
  const std::optional<std::filesystem::path> away = w.folder_away.copy();
  std::error_code ec;
  return away && std::filesystem::exists(*away, ec);
}

// The minute before the next try, cut short by a `run` taken meanwhile (or
// before the wait began), or by the return of a backup folder that wasn't
// there, looked for every kFolderLook.
void wait_to_try_again(const WaitingContext& c, const WaitingSeams& seams) {
  Waiting& w = *c.waiting;
  FL_SYNC_POINT("waiting_mode.waits");
  {
    MutexLock lock(w.pause_mutex);
    if (std::exchange(w.try_now, false)) return;
    const auto end = std::chrono::steady_clock::now() + kRetryEvery;
    const bool looks = w.folder_away.copy().has_value();
    while (!seams.sleeper) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) break;
      const auto step = looks ? std::min<std::chrono::steady_clock::duration>(kFolderLook, end - now)
                              : end - now;
      const bool asked = w.pause_changed.wait_for(
          lock, step, [&]() FL_REQUIRES(w.pause_mutex) { return w.try_now; });
      w.try_now = false;
      if (asked || folder_back(w)) return;
    }
  }
  if (seams.sleeper) seams.sleeper->sleep(kRetryEvery);
  FL_SYNC_POINT("waiting_mode.minute_over");
}

}  // namespace

Result<Opened> wait_for_backup(const WaitingContext& context, const WaitingSeams& seams) {
  Waiting& w = *context.waiting;
  for (;;) {
    // Another process's hold ends when it lets go, not on the minute.
    const bool was_busy = w.busy.load() && seams.until_unlocked;
    if (was_busy) {
      seams.until_unlocked();
    } else {
      wait_to_try_again(context, seams);
    }
    hold_while_paused(context, seams);
    // While this attempt holds the lock itself, it is no other's.
    w.busy = false;
    if (was_busy) w.starting = true;
    Result<Opened> opened = seams.open();
    if (opened || !open_may_pass(opened.error())) return opened;
    w.starting = false;
    note_failed_attempt(w, opened.error());
  }
}

}  // namespace ferrolune::daemon
