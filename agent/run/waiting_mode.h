// Waiting mode: the backup couldn't be opened at start for a reason that
// may pass, so the agent tries to open it again every minute (or as soon
// as another process lets go of the backup's lock), while its
// control socket answers the commands a waiting agent serves
// (agent/commands/waiting_commands.h; control_server.h). A `run` taken
// meanwhile has it try at once, as a running agent's pass would. A pause
// in force holds the tries back, looked at again at least once a day; a
// resume wakes the loop at once.
//
// It ends with the first attempt that opens the backup, or the first
// failure that can't pass by itself (open_may_pass).
//
// Thread-safety: main thread only, once; the connection threads share the
// context.
#pragma once

#include <chrono>
#include <functional>

#include "agent/commands/waiting_commands.h"
#include "agent/run/open_backup.h"
#include "base/error.h"
#include "platform/clock.h"
#include "platform/sleeper.h"

namespace ferrolune::daemon {

inline constexpr std::chrono::seconds kRetryEvery{60};

struct WaitingSeams {
  // Sleeps the minute between tries in place of the real wait, which a
  // `run` cuts short; none for the real one.
  const platform::Sleeper* sleeper = nullptr;
  // One attempt to open the backup.
  std::function<Result<Opened>()> open;
  // Returns once the backup's lock is let go; none: a retry's wait.
  std::function<void()> until_unlocked;
  // Called, under the pause lock, each time a pause is about to hold the
  // loop; for tests that act while it is held.
  std::function<void()> held;
};

// The retry loop, on the calling thread.
Result<Opened> wait_for_backup(const WaitingContext& context, const WaitingSeams& seams);

}  // namespace ferrolune::daemon
