#include "agent/shared/storage_wait.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/state/quiet_hours.h"

namespace ferrolune::daemon {

StorageWait storage_wait_of(const store::Stall& stall, const platform::Clock& clock,
                            bool turned_away) {
  // Worked out afresh at every look: taken in whole seconds on both clocks,
  // the moment would come out a second apart from one look to the next
  // whenever the look fell later in its second than the stall began in its
  // own, and a person would read two times for one wait.
  const std::chrono::nanoseconds quiet =
      std::max(clock.monotonic() - stall.since, std::chrono::nanoseconds(0));
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(
      clock.wall().time_since_epoch() - quiet);
  return StorageWait{stall.host, static_cast<uint64_t>(std::max<int64_t>(since.count(), 0)),
                     turned_away};
}

std::optional<StorageWait> storage_wait(const store::WaitWatch* waits,
                                        const platform::Clock& clock) {
  if (!waits) return std::nullopt;
  if (std::optional<store::Stall> stall = waits->stalled()) return storage_wait_of(*stall, clock);
  if (std::optional<store::Stall> turned = waits->turned_away()) {
    return storage_wait_of(*turned, clock, true);
  }
  return std::nullopt;
}

std::string wait_words(const StorageWait& wait, uint64_t now) {
  const std::string_view how =
      wait.turned_away ? "can't be reached (trying" : "isn't answering (nothing";
  return fmt::format("Storage at {} {} since {}).", wait.host, how,
                     schedule::moment_text(wait.since, now));
}

}  // namespace ferrolune::daemon
