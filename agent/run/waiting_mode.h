// Waiting mode: the backup couldn't be opened at start for a reason that
// may pass, so the agent keeps its control socket and answers the commands
// a waiting agent serves (agent/commands/waiting_commands.h) on an accept
// thread of its own, while the calling thread tries to open the backup
// again every minute. A pause in force holds the tries back, looked at
// again at least once a day; a resume wakes the loop at once.
//
// It ends with the first attempt that opens the backup, or the first
// failure that can't pass by itself (open_may_pass). Before it returns, the
// accept thread has ended (a connection that arrives as it ends is closed
// unanswered), so the start goes on with the same listening socket.
//
// Thread-safety: main thread only, once; the accept thread and its
// connection threads share the context.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "agent/commands/waiting_commands.h"
#include "agent/run/open_backup.h"
#include "base/error.h"
#include "core/state/logs.h"
#include "platform/clock.h"
#include "platform/sleeper.h"

namespace ferrolune::daemon {

inline constexpr std::chrono::seconds kRetryEvery{60};

struct WaitingSeams {
  const platform::Sleeper* sleeper = &platform::system_sleeper();
  // One attempt to open the backup.
  std::function<Result<Opened>()> open;
  // Called, under the pause lock, each time a pause is about to hold the
  // loop; for tests that act while it is held.
  std::function<void()> held;
};

// The retry loop alone, on the calling thread.
Result<Opened> wait_for_backup(const WaitingContext& context, const WaitingSeams& seams);

// Serves `listener` (bound at `socket`) while the retry loop runs.
Result<Opened> serve_while_waiting(const WaitingContext& context, int listener,
                                   const std::filesystem::path& socket,
                                   std::shared_ptr<logs::Logs> logs, const WaitingSeams& seams);

}  // namespace ferrolune::daemon
