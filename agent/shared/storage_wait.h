// Storage that has stopped answering, as people are told of it: the wait
// watch's stall (core/store/wait_watch.h) on the wall clock, and the
// sentence that names it. The agent's status says it with what the backup
// does meanwhile; the front end says it on the terminal with what it does.
//
// Values and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/store/wait_watch.h"
#include "platform/clock.h"

namespace ferrolune::daemon {

// Its address and, in unix seconds, when it last moved anything.
struct StorageWait {
  std::string host;
  uint64_t since = 0;
};

StorageWait storage_wait_of(const store::Stall& stall, const platform::Clock& clock);
// The stall the watch sees now, if any; none without a watch (a folder).
std::optional<StorageWait> storage_wait(const store::WaitWatch* waits,
                                        const platform::Clock& clock);

// "Storage at HOST isn't answering (nothing since 14:05)."
std::string not_answering(const StorageWait& wait, uint64_t now);

}  // namespace ferrolune::daemon
