#include "agent/shared/storage_wait.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/state/quiet_hours.h"

namespace ferrolune::daemon {

StorageWait storage_wait_of(const store::Stall& stall, const platform::Clock& clock) {
  const auto quiet =
      std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - stall.since);
  const uint64_t now = clock.unix_seconds();
  const uint64_t ago = static_cast<uint64_t>(std::max<int64_t>(quiet.count(), 0));
  return StorageWait{stall.host, now > ago ? now - ago : 0};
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
