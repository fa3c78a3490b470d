#include "core/control/control.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/error_kinds.h"

namespace ferrolune::control {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr double kBucketSeconds = 0.25;           // bucket capacity: a quarter second of rate
constexpr nanoseconds kLongestSleep = milliseconds(50);
constexpr double kLongestDebt = 1e9;              // seconds
constexpr uint64_t kLookEveryMs = 250;
constexpr nanoseconds kAheadStep = milliseconds(10);
constexpr nanoseconds kAheadForgivenAfter = milliseconds(100);
// A job that waited for the limit sends again at once, so the limit still
// holds it for this long after a wait.
constexpr nanoseconds kLimitHeldAfter = std::chrono::seconds(1);

double seconds(nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// The yielder's rate as whole bytes per second; a rate that has doubled past
// what 64 bits hold stays at the largest value.
uint64_t whole_rate(double rate) {
  if (!(rate > 0)) return 0;
  if (rate >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(rate);
}

uint64_t combined(uint64_t a, uint64_t b) {
  if (a && b) return std::min(a, b);
  return a ? a : b;
}

}  // namespace

Control::Control(const platform::Clock& clock, const platform::Sleeper& sleeper)
    : clock_(clock), sleeper_(sleeper), created_(clock.monotonic()), last_refill_(created_) {}

Result<void> Control::checkpoint() {
  State s = state();
  if (s == State::Paused) {
    MutexLock lock(state_mutex_);
    ++waiting_;
    state_changed_.wait(lock, [&] { return state() != State::Paused; });
    --waiting_;
    s = state();
  }
  if (s == State::Stopped) return fail(Stopped{});
  return {};
}

bool Control::pause() {
  uint8_t expected = static_cast<uint8_t>(State::Running);
  return state_.compare_exchange_strong(expected, static_cast<uint8_t>(State::Paused));
}

void Control::resume() {
  uint8_t expected = static_cast<uint8_t>(State::Paused);
  state_.compare_exchange_strong(expected, static_cast<uint8_t>(State::Running));
  wake_all();
}

void Control::stop() {
  int64_t never = 0;
  const int64_t now = platform::system_clock().monotonic().count();
  stopped_at_ns_.compare_exchange_strong(never, std::max<int64_t>(now, 1));
  state_ = static_cast<uint8_t>(State::Stopped);
  wake_all();
}

std::optional<nanoseconds> Control::stopped_at() const {
  const int64_t at = stopped_at_ns_.load();
  if (at == 0) return std::nullopt;
  return nanoseconds(at);
}

void Control::wake_all() {
  // Taking the mutex orders the wake-up after any waiter's last look at the
  // state, so no waiter can miss it.
  MutexLock lock(state_mutex_);
  state_changed_.notify_all();
}

void Control::give_way_with(std::optional<yielding::Yielder> yielder) {
  giving_way_ = yielder.has_value();
  std::optional<yielding::Yielder> old;
  {
    MutexLock lock(pacing_mutex_);
    old = std::exchange(yielder_, std::move(yielder));
  }
  yield_rate_ = 0;
  giving_way_now_ = false;
  ahead_ = false;
}

uint64_t Control::millis_since_created() const {
  nanoseconds d = now() - created_;
  return d.count() > 0 ? static_cast<uint64_t>(d.count() / 1'000'000) : 0;
}

bool Control::held_by_limit() const { return now().count() < limit_holds_until_.load(); }

void Control::throttle(uint64_t n) {
  if (ahead_) wait_while_ahead();
  const uint64_t limit = upload_limit_;
  if (uint64_t rate = combined(limit, yield_rate_)) {
    const nanoseconds debt = debt_for(n, rate);
    if (debt.count() > 0) {
      // Noted before the wait, so that a look during a long one sees it.
      if (rate == limit) note_limit_held(debt);
      sleep_while_running(debt);
    }
  }
  if (giving_way_) watch(n);
}

void Control::note_limit_held(nanoseconds wait) {
  const int64_t until = (now() + wait + kLimitHeldAfter).count();
  int64_t seen = limit_holds_until_.load();
  while (seen < until && !limit_holds_until_.compare_exchange_weak(seen, until)) {
  }
}

// Holds the transfer while the interfaces have not shown this job's earlier
// bytes, so that the job does not fill the network's queues ahead of others.
// Gives up on bytes that stay unseen with no progress for a while.
void Control::wait_while_ahead() {
  double best = DBL_MAX;
  nanoseconds mark = now();
  while (running()) {
    sleeper_.sleep(kAheadStep);
    if (!pacing_mutex_.try_lock()) {
      if (!ahead_) break;
      continue;
    }
    MutexLock lock(pacing_mutex_, std::adopt_lock);
    if (!yielder_) break;
    double a = yielder_->ahead_by(bytes_sent_.load(std::memory_order_relaxed));
    if (a < best) {
      best = a;
      mark = now();
    } else if (now() - mark >= kAheadForgivenAfter) {
      yielder_->forgive(a);
      best = 0;
    }
    ahead_ = best > 0;
    if (!ahead_) break;
  }
}

nanoseconds Control::debt_for(uint64_t n, uint64_t rate) {
  double debt = 0;
  {
    MutexLock lock(bucket_mutex_);
    nanoseconds t = now();
    double elapsed = t > last_refill_ ? seconds(t - last_refill_) : 0.0;
    last_refill_ = t;
    double r = static_cast<double>(rate);
    tokens_ = std::min(tokens_ + r * elapsed, r * kBucketSeconds) - static_cast<double>(n);
    if (tokens_ < 0) debt = -tokens_ / r;
  }
  // Capped so that an absurd debt cannot overflow the conversion; a stop
  // ends the sleep long before anyway.
  debt = std::min(debt, kLongestDebt);
  return std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(debt));
}

void Control::sleep_while_running(nanoseconds d) {
  while (d.count() > 0 && running()) {
    nanoseconds step = std::min(d, kLongestSleep);
    sleeper_.sleep(step);
    d -= step;
  }
}

void Control::watch(uint64_t n) {
  uint64_t sent = bytes_sent_.fetch_add(n, std::memory_order_relaxed) + n;
  if (millis_since_created() < next_look_ms_) return;
  if (!pacing_mutex_.try_lock()) return;
  MutexLock lock(pacing_mutex_, std::adopt_lock);
  if (!yielder_) return;
  next_look_ms_ = millis_since_created() + kLookEveryMs;
  yielding::Look look = yielder_->look(now(), sent);
  yield_rate_ = look.yield ? whole_rate(look.rate) : 0;
  giving_way_now_ = yielder_->state().yielding;
  ahead_ = yielder_->ahead_by(sent) > 0;
}

void apply_pacing(Control& control, uint64_t upload_limit_mbps, bool auto_throttle) {
  uint64_t limit = upload_limit_mbps > UINT64_MAX / kBytesPerMegabit
                       ? UINT64_MAX
                       : upload_limit_mbps * kBytesPerMegabit;
  control.set_upload_limit(limit);
  if (auto_throttle && !control.giving_way()) control.give_way_with(yielding::Yielder());
  if (!auto_throttle && control.giving_way()) control.give_way_with(std::nullopt);
}

}  // namespace ferrolune::control
