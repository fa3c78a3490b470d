// Run control: pause, stop and pacing shared by one job and its owner.
//
// The job calls checkpoint() at its safe points: it blocks while the control
// is paused and fails with control::Stopped once it is stopped. Stores call
// throttle(n) for each piece of at most 64 KiB they send or write; it holds
// the transfer to the upload limit and, while a Yielder is installed, to the
// rate the yielder allows, and holds back bytes that have not yet shown up on
// the network. Every sleep lasts at most 50 ms and ends early once the
// control is no longer running, so pause and stop act within about 50 ms.
// It remembers when the upload limit last held a transfer back, so that
// whoever shows the job can tell a limit that slows it from one merely set.
//
// Stopped is final. Every operation may be called from any number of threads
// at once; no lock is held while sleeping. The clock and sleeper given to the
// constructor must outlive the control.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/thread_safety.h"
#include "core/control/yielding.h"
#include "platform/clock.h"
#include "platform/sleeper.h"

namespace ferrolune::control {

enum class State : uint8_t { Running = 0, Paused = 1, Stopped = 2 };

class Control {
 public:
  explicit Control(const platform::Clock& clock = platform::system_clock(),
                   const platform::Sleeper& sleeper = platform::system_sleeper());
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Success while running (after waiting out a pause); control::Stopped once
  // stopped.
  Result<void> checkpoint();
  // Running → paused; anything else is left alone and nobody is woken.
  // Returns whether the state changed.
  bool pause();
  // Paused → running, then wakes every waiter whatever the state was.
  void resume();
  // Stopped for good; wakes every waiter.
  void stop();
  // When it was first stopped, on the system's monotonic clock whatever
  // clock paces it (calls to storage are timed on that one); none before.
  std::optional<std::chrono::nanoseconds> stopped_at() const;

  State state() const { return static_cast<State>(state_.load()); }
  bool running() const { return state() == State::Running; }
  // How many threads are blocked in checkpoint() now.
  uint32_t waiting() const { return waiting_.load(); }

  // Bytes per second; 0 means no limit.
  void set_upload_limit(uint64_t bytes_per_second) { upload_limit_ = bytes_per_second; }
  uint64_t upload_limit() const { return upload_limit_.load(); }
  // Whether the upload limit, rather than giving way, holds a transfer back
  // now or did within the last second: a job sending slower than the limit
  // never waits for it, and one that waits sends again at once.
  bool held_by_limit() const;

  // Installs a yielder (giving way on), or removes it with none. The upload
  // limit, the bucket and the bytes sent are kept.
  void give_way_with(std::optional<yielding::Yielder> yielder) FL_EXCLUDES(pacing_mutex_);
  bool giving_way() const { return giving_way_.load(); }
  // The yielder found other traffic at its last look.
  bool giving_way_now() const { return giving_way_now_.load(); }
  // The rate the yielder allowed at its last look while giving way; 0: none.
  uint64_t yield_rate() const { return yield_rate_.load(); }

  // Paces `n` bytes about to be sent; may sleep.
  void throttle(uint64_t n);

 private:
  std::chrono::nanoseconds now() const { return clock_.monotonic(); }
  uint64_t millis_since_created() const;
  void wait_while_ahead() FL_EXCLUDES(pacing_mutex_);
  // How long `n` bytes must wait at `rate`, taken from the bucket.
  std::chrono::nanoseconds debt_for(uint64_t n, uint64_t rate) FL_EXCLUDES(bucket_mutex_);
  void note_limit_held(std::chrono::nanoseconds wait);
  void watch(uint64_t n) FL_EXCLUDES(pacing_mutex_);
  void sleep_while_running(std::chrono::nanoseconds d);
  void wake_all() FL_EXCLUDES(state_mutex_);

  const platform::Clock& clock_;
  const platform::Sleeper& sleeper_;
  const std::chrono::nanoseconds created_;

  std::atomic<uint8_t> state_{0};
  std::atomic<int64_t> stopped_at_ns_{0};  // 0: not stopped
  Mutex state_mutex_;
  std::condition_variable_any state_changed_;
  std::atomic<uint32_t> waiting_{0};

  std::atomic<uint64_t> upload_limit_{0};
  // Until when (monotonic nanoseconds) the limit counts as holding the job
  // back: the end of the last wait it caused, and a second more.
  std::atomic<int64_t> limit_holds_until_{0};

  // Pacing: the yielder and what it said at its last look.
  Mutex pacing_mutex_;
  std::optional<yielding::Yielder> yielder_ FL_GUARDED_BY(pacing_mutex_);
  std::atomic<uint64_t> yield_rate_{0};
  std::atomic<bool> giving_way_{false};
  std::atomic<bool> giving_way_now_{false};
  std::atomic<bool> ahead_{false};
  std::atomic<uint64_t> bytes_sent_{0};
  std::atomic<uint64_t> next_look_ms_{0};

  // Token bucket.
  Mutex bucket_mutex_;
  double tokens_ FL_GUARDED_BY(bucket_mutex_) = 0;
  std::chrono::nanoseconds last_refill_ FL_GUARDED_BY(bucket_mutex_);
};

// Bytes per second in one megabit per second, the unit of the upload limit.
inline constexpr uint64_t kBytesPerMegabit = 125'000;

// Applies the pacing settings of a backup's run control: the upload limit in
// megabits per second (0: none) and whether to give way to other traffic. A
// yielder over the interfaces is installed only when giving way is newly
// asked for, so that re-applying unchanged settings keeps what it learnt.
void apply_pacing(Control& control, uint64_t upload_limit_mbps, bool auto_throttle);

}  // namespace ferrolune::control
