#include "agent/shared/storage_wait.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/state/quiet_hours.h"

namespace ferrolune::daemon {

StorageWait storage_wait_of(const store::Stall& stall, const platform::Clock& clock) {
  // Worked out afresh at every look: taken in whole seconds on both clocks,
  // the moment would come out a second apart from one look to the next
  // whenever the look fell later in its second than the stall began in its
  // own, and a person would read two times for one wait.
  const std::chrono::nanoseconds quiet =
      std::max(clock.monotonic() - stall.since, std::chrono::nanoseconds(0));
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(
      clock.wall().time_since_epoch() - quiet);
  return StorageWait{stall.host, static_cast<uint64_t>(std::max<int64_t>(since.count(), 0))};
}

std::optional<StorageWait> storage_wait(const store::WaitWatch* waits,
                                        const platform::Clock& clock) {
  std::optional<store::Stall> stall = waits ? waits->stalled() : std::nullopt;
  if (!stall) return std::nullopt;
  return storage_wait_of(*stall, clock);
}

std::string not_answering(const StorageWait& wait, uint64_t now) {
  return fmt::format("Storage at {} isn't answering (nothing since {}).", wait.host,
                     schedule::moment_text(wait.since, now));
}

}  // namespace ferrolune::daemon
