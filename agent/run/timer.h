// The timer thread: ends a pause at its end, and re-applies the hold at
// every quiet-hours boundary and at the end of the maker's hold, so that
// backups start again on time with nothing else happening.
//
// Each turn it holds the pause lock while it reads the pause and, one at a
// time inside it, the quiet hours and the maker's hold; then it waits on the
// pause's condition variable until the next moment (timer_rule.h) or until
// anything broadcasts it (a pause, a resume, new quiet hours). The wait
// runs on the monotonic clock, which stops while the computer sleeps and
// never sees the wall clock set; so for each new moment it also arms a
// wall-clock alarm that broadcasts the condition variable when the real
// time gets there, also after a sleep or when the clock is set past it.
// A wake-up with nothing due only re-applies the hold, which logs and
// announces only a change.
//
// Thread-safety: one timer per agent; it takes `pause` before `quiet_hours`
// and `maker_hold`, the documented nesting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "agent/state/agent_state.h"

namespace ferrolune::daemon {

// Runs `callback` once the wall clock has moved `seconds` on, on a thread
// of the alarm's own. Best effort: an alarm that cannot be set only leaves
// the monotonic wait.
using WallAlarm = std::function<void(uint64_t seconds, std::function<void()> callback)>;

// The real one: a timerfd on the real-time clock that a clock change wakes.
WallAlarm real_wall_alarm();

// The thread's body. Returns only once `stop` is set and the timer woken
// (tests); the agent never sets it.
void run_timer(const std::shared_ptr<AgentState>& state, const WallAlarm& alarm,
               const std::atomic<bool>& stop);

// Starts the agent's timer for the life of the process; false when no
// thread can be started.
bool start_timer(std::shared_ptr<AgentState> state);

}  // namespace ferrolune::daemon
