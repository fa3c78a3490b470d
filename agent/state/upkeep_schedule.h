// When the agent's own upkeep is due, from the time notes that carry the
// schedule across restarts (last-usage, last-prune, last-verified,
// verify-after; 0 when missing): a usage report daily, a prune and a check
// weekly. A clock set back before a note makes its task due at once. A
// failed prune comes again after an hour (a day when storage's daily limit
// was reached), and a prune that left data waiting for the cold tier after
// a day: both are written as a last-prune set back in time, which stops at
// 0 rather than wrapping round to a time far ahead (which would put the
// prune off for ever).
//
// Pure functions of their arguments; thread-safe.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace ferrolune::daemon {

inline constexpr uint64_t kUsageEvery = 86'400;
inline constexpr uint64_t kPruneEvery = 604'800;
inline constexpr uint64_t kCheckEvery = 604'800;
inline constexpr uint64_t kPruneRetryAfter = 3'600;
inline constexpr uint64_t kPruneRetryAfterLimit = 86'400;
inline constexpr uint64_t kMoreForColdAfter = 86'400;
// Below this much free space on the state folder's volume no prune runs.
inline constexpr uint64_t kPruneRoom = 2'147'483'648;
// The share of packs a scheduled check reads.
inline constexpr double kScheduledSample = 0.02;

// More than `every` since `last`, or `now` earlier than `last`.
bool upkeep_due(uint64_t now, uint64_t last, uint64_t every);

// last-prune after a prune at `now` that succeeded.
uint64_t pruned_note(uint64_t now, bool more_for_cold);
// last-prune after a prune at `now` that failed.
uint64_t prune_failed_note(uint64_t now, bool daily_limit);

// The check runs when its week is up, when the prune just found data gone,
// or when the last check did not end well; never before verify-after.
bool check_due(uint64_t now, uint64_t last_verified, uint64_t verify_after, bool data_gone,
               bool last_not_ok);

// A failure that won't pass by itself: storage shut out, storage rolled
// back, or the prune's judgment of time tripped.
bool needs_you(const Error& failure);

}  // namespace ferrolune::daemon
