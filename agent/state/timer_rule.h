// When the timer thread must next look at the wall clock: the moments at
// which something that holds backups ends by itself (a pause with an end,
// a quiet-hours boundary, the end of the maker's hold).
//
// `timer_step` is the whole decision for one turn, from copies of the
// inputs and the time: end the pause now, wait until the earliest moment,
// or wait for a change with no time limit. Quiet-hours boundaries are local
// wall-clock times, so on a day the clocks move they come an hour sooner or
// later in unix seconds (config::next_change).
//
// Thread-safety: no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/records/settings.h"

namespace ferrolune::daemon {

// How long the timer waits when the moment it woke for is already here.
inline constexpr std::chrono::milliseconds kTimerRecheck{100};

struct TimerInputs {
  std::optional<uint64_t> pause;  // its end; kNoEnd: until resumed
  std::optional<config::Window> quiet_hours;
  std::optional<uint64_t> maker_until;
};

struct TimerStep {
  enum class Kind { EndPause, WaitForChange, WaitUntil };
  Kind kind = Kind::WaitForChange;
  uint64_t wake = 0;  // unix seconds, for WaitUntil
  bool operator==(const TimerStep&) const = default;
};

TimerStep timer_step(const TimerInputs& in, uint64_t now);

// How long to wait for `wake` at `now`: the seconds between them, or
// kTimerRecheck when it is not later.
std::chrono::nanoseconds timer_wait(uint64_t wake, uint64_t now);

}  // namespace ferrolune::daemon
