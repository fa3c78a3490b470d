/*
 * Tracks calls to storage as stretches of waiting and reports when one stays silent too long.
 * `begin` and `end` count calls and decide where a stretch starts and stops, while `sent` and
 * `received` stamp the last movement in an atomic. `look` must be called repeatedly for a stall to
 * be told; `received` tells of its end. The atomic flags mirror state under the mutex, so that
 * transfers can skip the lock.
 */
#include "core/store/wait_watch.h"

#include <algorithm>

#include "base/locked.h"

namespace ferrolune::store {
namespace {

using std::chrono::nanoseconds;

// What a person knows the storage by: its address without the scheme.
std::string_view shown_host(std::string_view host) {
  size_t scheme = host.find("://");
  return scheme == std::string_view::npos ? host : host.substr(scheme + 3);
}

Locked<StallHandler>& process_handler() {
  // Built on first use, so a handler can be set before any watch exists.
  static Locked<StallHandler> handler;
  return handler;
}

}  // namespace

void tell_stalls_to(StallHandler handler) { process_handler().set(std::move(handler)); }

void WaitWatch::begin(std::string_view host) {
  const nanoseconds now = clock_.monotonic();
  MutexLock lock(mutex_);
  // Calls turned away long ago were given up on; this is a new try.
  if (calls_ == 0 && turned_away_since_ && now - last_turned_away_ >= kQuietLimit) {
    forget_turned_away();
  }
  if (calls_++ > 0) return;
  // A call unanswered at 100 s and retried at 108 s keeps its stretch start and host; a retry at
  // 120 s or later starts afresh.
  const bool same_stretch = unanswered_since_ && now - *unanswered_since_ < kQuietLimit;
  unanswered_since_.reset();
  if (same_stretch) return;
  stretch_start_ = now;
  host_ = shown_host(host);
}

void WaitWatch::sent() {
  last_moved_ns_.store(clock_.monotonic().count(), std::memory_order_relaxed);
}

void WaitWatch::received() {
  last_moved_ns_.store(clock_.monotonic().count(), std::memory_order_relaxed);
  if (!told_.load(std::memory_order_relaxed) && !turning_away_.load(std::memory_order_relaxed)) {
    return;
  }
  {
    MutexLock lock(mutex_);
    forget_turned_away();
    // Calls merely turned away leave nothing to tell. When several threads arrive together, the
    // first clears the stall and the others return here, so its end is told once.
    if (!told_stall_) return;
    told_stall_.reset();
    told_.store(false);
  }
  tell(std::nullopt);
}

void WaitWatch::end(CallEnd how) {
  const nanoseconds now = clock_.monotonic();
  MutexLock lock(mutex_);
  if (how == CallEnd::kTurnedAway) {
    if (!turned_away_since_) turned_away_since_ = now;
    last_turned_away_ = now;
    turning_away_.store(true);
  }
  if (how == CallEnd::kAnswered) forget_turned_away();
  // While other calls are out, the stretch goes on; the last one to end decides what follows.
  if (calls_ == 0 || --calls_ > 0) return;
  // Only a call that got nothing is followed by a wait on storage; the
  // others end the stretch, and a stopped one ends the work that waited.
  if (how == CallEnd::kUnanswered) {
    unanswered_since_ = now;
  } else {
    unanswered_since_.reset();
  }
  if (how == CallEnd::kGivenUp) forget_turned_away();
}

void WaitWatch::forget_turned_away() {
  turned_away_since_.reset();
  turning_away_.store(false);
}

std::optional<Stall> WaitWatch::turned_away() const {
  const nanoseconds now = clock_.monotonic();
  MutexLock lock(mutex_);
  if (!turned_away_since_) return std::nullopt;
  if (calls_ == 0 && now - last_turned_away_ >= kQuietLimit) return std::nullopt;
  return Stall{host_, *turned_away_since_};
}

bool WaitWatch::waiting_locked(nanoseconds now) const {
  return calls_ > 0 || (unanswered_since_ && now - *unanswered_since_ < kQuietLimit);
}

std::optional<Stall> WaitWatch::stalled_locked(nanoseconds now) const {
  if (!waiting_locked(now)) return std::nullopt;
  // A told stall is returned as it was, because `sent` may have moved the last movement forward
  // since.
  if (told_stall_) return told_stall_;
  const nanoseconds since =
      std::max(stretch_start_, nanoseconds(last_moved_ns_.load(std::memory_order_relaxed)));
  // With the stretch begun at 100 s and bytes last moved at 105 s, the stall shows from 125 s,
  // dated 105 s. Movement stamped after `now` was read gives a negative gap, which is no stall.
  if (now - since < kQuietLimit) return std::nullopt;
  return Stall{host_, since};
}

std::optional<Stall> WaitWatch::stalled() const {
  const nanoseconds now = clock_.monotonic();
  MutexLock lock(mutex_);
  return stalled_locked(now);
}

void WaitWatch::look() {
  if (told_.load(std::memory_order_relaxed)) return;
  const nanoseconds now = clock_.monotonic();
  std::optional<Stall> stall;
  {
    MutexLock lock(mutex_);
    // Checked again under the lock, as another thread may have told the stall since the flag was
    // read.
    if (told_stall_) return;
    stall = stalled_locked(now);
    if (!stall) return;
    told_stall_ = stall;
    told_.store(true);
  }
  tell(stall);
}

void WaitWatch::on_stall(StallHandler handler) {
  MutexLock lock(mutex_);
  handler_ = std::move(handler);
}

void WaitWatch::tell(const std::optional<Stall>& stall) {
  StallHandler handler;
  {
    MutexLock lock(mutex_);
    // Copied so that the handler runs with the mutex free.
    handler = handler_;
  }
  if (!handler) handler = process_handler().copy();
  if (handler) handler(stall);
}

}  // namespace ferrolune::store
