// Unreadable packs: the line form of the rotten-packs note, and the rule by
// which the local index is refreshed when a blob is not where the index
// said (another computer's prune may have moved it).
//
// The rotten set itself (packs whose records failed to open) lives in the
// repository handle with its own mutex; the note holds one pack id per
// line, 32 lower-case hex digits and "\n", and is read back with
// index::read_ids, which skips every other line.
//
// RefreshRule: a refresh runs when none has succeeded yet, when at least
// kRefreshEvery has passed on the monotonic clock since the last success
// (so neither a change of the wall clock nor time asleep forces one), or
// when the rotten set has grown since then. A failed refresh leaves the rule
// as it was, so the next call is due at once.
//
// Thread-safety: RefreshRule holds its mutex for the whole refresh, so
// refreshes never overlap and a caller that waited finds the refresh just
// made. It is taken before the rotten set's mutex, never after.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/thread_safety.h"
#include "platform/clock.h"

namespace ferrolune::repo {

inline constexpr std::chrono::seconds kRefreshEvery{60};

// The rotten-packs note's text: each id in hex and "\n", in set order.
std::string rotten_note_text(const std::set<Id16>& rotten);

class RefreshRule {
 public:
  // The clock must outlive the rule.
  explicit RefreshRule(const platform::Clock& clock) : clock_(&clock) {}

  void use_clock(const platform::Clock& clock) { clock_ = &clock; }

  // Runs `work` when a refresh is due; `rotten_size` is read once, first.
  Result<void> run(const std::function<size_t()>& rotten_size,
                   const std::function<Result<void>()>& work) FL_EXCLUDES(mutex_);

 private:
  struct Last {
    std::chrono::nanoseconds at;
    size_t rotten;
  };

  const platform::Clock* clock_;
  Mutex mutex_;
  std::optional<Last> last_ FL_GUARDED_BY(mutex_);
};

}  // namespace ferrolune::repo
