#include "agent/state/timer_rule.h"

#include <algorithm>

#include "agent/state/agent_state.h"
#include "core/state/quiet_hours.h"

namespace ferrolune::daemon {

TimerStep timer_step(const TimerInputs& in, uint64_t now) {
  if (in.pause && *in.pause <= now) return {TimerStep::Kind::EndPause, 0};
  std::optional<uint64_t> wake;
  auto candidate = [&wake](uint64_t at) { wake = wake ? std::min(*wake, at) : at; };
  if (in.pause && *in.pause != kNoEnd) candidate(*in.pause);
  if (in.quiet_hours) candidate(config::next_change(*in.quiet_hours, now));
  // A maker's hold that has ended is no reason to wake: the hold applied
  // after this turn already lifts it.
  if (in.maker_until && *in.maker_until > now) candidate(*in.maker_until);
  if (!wake) return {TimerStep::Kind::WaitForChange, 0};
  return {TimerStep::Kind::WaitUntil, *wake};
}

std::chrono::nanoseconds timer_wait(uint64_t wake, uint64_t now) {
  if (wake <= now) return kTimerRecheck;
  // Far ends are capped so that the monotonic deadline cannot overflow; the
  // wall-clock alarm wakes the timer at the real moment anyway.
  constexpr uint64_t kLongest = 86'400ull * 365 * 100;
  return std::chrono::seconds(std::min(wake - now, kLongest));
}

}  // namespace ferrolune::daemon
