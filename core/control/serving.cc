/*
 * Each thread points at the innermost link of a chain of Served records, which live inside the
 * Serving objects themselves. Making a Serving adds a link and destroying it restores the one
 * before, so they must end in reverse order. Each question about a stop walks that chain afresh,
 * together with the process-wide stop time.
 */
#include "core/control/serving.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/clock.h"

namespace ferrolune::control {
namespace {

using std::chrono::nanoseconds;

std::atomic<int64_t> every_call_stopped_at{0};  // 0: not stopped
thread_local const Served* this_thread_serves = nullptr;

nanoseconds now() { return platform::system_clock().monotonic(); }

// When the work that `served` names was first stopped, if it was: the
// earliest stop of the process's and of each of its controls.
std::optional<nanoseconds> stopped_at(const Served* served) {
  std::optional<nanoseconds> at;
  auto earliest = [&at](nanoseconds t) { at = at ? std::min(*at, t) : t; };
  if (const int64_t all = every_call_stopped_at.load(); all != 0) earliest(nanoseconds(all));
  for (const Served* s = served; s != nullptr; s = s->outer) {
    if (s->control == nullptr) continue;
    if (std::optional<nanoseconds> job = s->control->stopped_at()) earliest(*job);
  }
  return at;
}

}  // namespace

void stop_every_call() {
  int64_t never = 0;
  // Only the first stop is stored, so a repeated one cannot extend the grace period; the floor of
  // 1 keeps a clock reading of 0 from meaning not stopped.
  every_call_stopped_at.compare_exchange_strong(never, std::max<int64_t>(now().count(), 1));
}

Serving::Serving(const Control* control)
    : served_{control, this_thread_serves}, before_(this_thread_serves) {
  this_thread_serves = &served_;
}

Serving::Serving(const Served* carried) : served_{nullptr, carried}, before_(this_thread_serves) {
  this_thread_serves = &served_;
}

Serving::~Serving() { this_thread_serves = before_; }

const Served* served() { return this_thread_serves; }

bool work_stopped() { return stopped_at(this_thread_serves).has_value(); }

Call::Call() : served_(this_thread_serves), began_(now()) {}

bool Call::abandoned() const {
  const std::optional<nanoseconds> at = stopped_at(served_);
  // With a stop at 10 s, a call begun at 9 s is abandoned at once, one begun at 11 s from 12 s on.
  return at && (began_ < *at || now() - *at >= kLettingGo);
}

bool sleep_unless_stopped(const platform::Sleeper& sleeper, nanoseconds d) {
  sleeper.sleep_unless(d, work_stopped);
  return !work_stopped();
}

}  // namespace ferrolune::control
