// Whether storage has stopped answering while this computer waits on it.
//
// Every call to storage begins, may move bytes (sent, or received: an
// answer's head included) and ends. Storage counts as not answering (a stall)
// once calls have been waiting for kQuietLimit with nothing moved: since the
// later of the last bytes moved and the start of the stretch of calls. After
// a call that got no answer, a gap shorter than kQuietLimit does not end the
// stretch, so the wait before the next attempt is still a wait on storage; a
// longer gap, or an answer, ends it, and so the time this computer spends on
// its own work between answered calls is never counted. Times are on the
// monotonic clock.
//
// Once told, a stall lasts until bytes come back from storage: the next
// attempt's request going out (the system takes a new connection and its
// request without the server doing anything) is no answer. While it lasts,
// it is the stall shown whenever a call waits, with the moment it was told
// of; with no call waiting (the work that waited gave up) none is shown. A
// call that ends because the work it served stopped leaves no wait behind
// it: no attempt follows it.
//
// Storage that turns calls away (a connection refused, a name that doesn't
// resolve) keeps no one waiting, so it is no stall; but it is known at
// once, and shown (turned_away) from the first such call for as long as
// calls keep being made to it, the short waits between attempts included:
// until an answer comes, or the work gives up.
//
// The handler hears of each change once: the stall when look() first sees
// it, and none when bytes come back after one was told. It is called on the
// thread that noticed, with no lock held, and must not call back into the
// watch's calls. A watch without a handler of its own tells the process's
// handler, if one is set (tell_stalls_to): the front end says it on the
// terminal for every store it opens, wherever it opens them.
//
// Thread-safety: every member may be called from any number of threads at
// once; sent() and received() take no lock unless a stall was told or
// calls were turned away, as they run for every piece of every transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/thread_safety.h"
#include "platform/clock.h"

namespace ferrolune::store {

// How long storage may send and take nothing while a call waits on it. An
// answer comes within seconds even from a busy service, and the last byte of
// a large upload within a few more; 20 s is well past both, yet a third of
// the 60 s after which a call is given up, so the person hears of it before
// the first attempt has even failed. It is also longer than the longest wait
// between two attempts (8 s).
inline constexpr std::chrono::seconds kQuietLimit{20};

struct Stall {
  std::string host;                // "host:port" of the storage waited on
  std::chrono::nanoseconds since;  // monotonic: when it last moved anything
  bool operator==(const Stall&) const = default;
};

using StallHandler = std::function<void(const std::optional<Stall>&)>;

// How a call to storage ended.
enum class CallEnd : uint8_t {
  kAnswered,    // storage's answer (its head) came
  kTurnedAway,  // the connection was refused, or the name doesn't resolve
  kUnanswered,  // nothing came back in time
  kGivenUp,     // the work it served stopped
};

// Sets the handler of every watch in this process that has none of its own;
// an empty one removes it.
void tell_stalls_to(StallHandler handler);

class WaitWatch {
 public:
  // `clock` must outlive the watch.
  explicit WaitWatch(const platform::Clock& clock = platform::system_clock()) : clock_(clock) {}
  WaitWatch(const WaitWatch&) = delete;
  WaitWatch& operator=(const WaitWatch&) = delete;

  // A call to `host` ("scheme://host:port" or "host:port") goes out.
  void begin(std::string_view host) FL_EXCLUDES(mutex_);
  // Bytes went out: the call moves, but storage hasn't answered.
  void sent() FL_EXCLUDES(mutex_);
  // Bytes came back from storage: it answers, and a stall told is over.
  void received() FL_EXCLUDES(mutex_);
  // The call is over, as `how` says.
  void end(CallEnd how) FL_EXCLUDES(mutex_);

  // The stall now, if there is one.
  std::optional<Stall> stalled() const FL_EXCLUDES(mutex_);
  // Storage turning calls away now, since the first of them, if it does.
  std::optional<Stall> turned_away() const FL_EXCLUDES(mutex_);
  // Tells the handler of a stall not told yet.
  void look() FL_EXCLUDES(mutex_);
  // Replaces the handler; the process's before the first.
  void on_stall(StallHandler handler) FL_EXCLUDES(mutex_);

 private:
  void tell(const std::optional<Stall>& stall) FL_EXCLUDES(mutex_);
  void forget_turned_away() FL_REQUIRES(mutex_);
  bool waiting_locked(std::chrono::nanoseconds now) const FL_REQUIRES(mutex_);
  std::optional<Stall> stalled_locked(std::chrono::nanoseconds now) const FL_REQUIRES(mutex_);

  const platform::Clock& clock_;
  mutable Mutex mutex_;
  int64_t calls_ FL_GUARDED_BY(mutex_) = 0;
  std::chrono::nanoseconds stretch_start_ FL_GUARDED_BY(mutex_){0};
  // Since when no call is out, when the last one to end got no answer.
  std::optional<std::chrono::nanoseconds> unanswered_since_ FL_GUARDED_BY(mutex_);
  std::string host_ FL_GUARDED_BY(mutex_);
  StallHandler handler_ FL_GUARDED_BY(mutex_);
  std::optional<Stall> told_stall_ FL_GUARDED_BY(mutex_);
  // The first and the last call turned away since storage last answered.
  std::optional<std::chrono::nanoseconds> turned_away_since_ FL_GUARDED_BY(mutex_);
  std::chrono::nanoseconds last_turned_away_ FL_GUARDED_BY(mutex_){0};
  std::atomic<bool> turning_away_{false};  // turned_away_since_ is set: the lock-free look
  std::atomic<int64_t> last_moved_ns_{0};
  std::atomic<bool> told_{false};  // told_stall_ is set: the lock-free look at it
};

}  // namespace ferrolune::store
