#include "agent/run/timer.h"

#include <utility>

#include "agent/run/threads.h"
#include "agent/state/hold.h"
#include "agent/state/timer_rule.h"
#include "platform/realtime_timer.h"

namespace ferrolune::daemon {
namespace {

enum class TimerTurn { Waited, PauseOver, Stopped };

// One turn under the pause lock: either the pause is over, or the timer
// waited for the next moment or a change. `armed` is the moment the last
// alarm was set for.
TimerTurn wait_one_turn(const std::shared_ptr<AgentState>& state, const WallAlarm& alarm,
                        std::optional<uint64_t>& armed, const std::atomic<bool>& stop) {
  AgentState& s = *state;
  MutexLock lock(s.pause.mutex);
  // Looked at under the lock, so that a stop followed by wake_timer is
  // never missed between the look and the wait.
  if (stop.load()) return TimerTurn::Stopped;
  const uint64_t now = s.now();
  TimerInputs in;
  in.pause = s.pause.until;
  in.quiet_hours = s.quiet_hours.copy();
  if (auto maker = s.maker_hold.copy()) in.maker_until = maker->until;
  const TimerStep step = timer_step(in, now);
  if (step.kind == TimerStep::Kind::EndPause) return TimerTurn::PauseOver;
  if (step.kind == TimerStep::Kind::WaitForChange) {
    s.pause.changed.wait(lock);
    return TimerTurn::Waited;
  }
  const std::chrono::nanoseconds wait = timer_wait(step.wake, now);
  if (armed != step.wake) {
    const uint64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    // A weak reference: an alarm set far ahead never keeps the state alive.
    alarm(seconds, [weak = std::weak_ptr<AgentState>(state)] {
      if (auto alive = weak.lock()) wake_timer(*alive);
    });
    armed = step.wake;
  }
  s.pause.changed.wait_for(lock, wait);
  return TimerTurn::Waited;
}

}  // namespace

WallAlarm real_wall_alarm() {
  return [](uint64_t seconds, std::function<void()> callback) {
    platform::after_real_time(platform::RealDelay{seconds, 0}, std::move(callback));
  };
}

void run_timer(const std::shared_ptr<AgentState>& state, const WallAlarm& alarm,
               const std::atomic<bool>& stop) {
  apply_hold(*state);
  std::optional<uint64_t> armed;
  for (;;) {
    const TimerTurn turn = wait_one_turn(state, alarm, armed, stop);
    if (turn == TimerTurn::Stopped) return;
    if (turn == TimerTurn::PauseOver) {
      set_pause(*state, std::nullopt);  // applies the hold itself
      continue;
    }
    // Quiet hours and the maker's hold are judged afresh at the time now.
    apply_hold(*state);
  }
}

bool start_timer(std::shared_ptr<AgentState> state) {
  std::shared_ptr<logs::Logs> logs = state->logs;
  return spawn_detached(
      "timer",
      [state = std::move(state)] {
        static const std::atomic<bool> never{false};
        run_timer(state, real_wall_alarm(), never);
      },
      std::move(logs));
}

}  // namespace ferrolune::daemon
