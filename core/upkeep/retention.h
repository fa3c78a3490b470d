// The retention policy: which snapshots a backup keeps, and until when.
//
// Older snapshots are thinned in three steps (one per hour, then per day,
// then per week, each bucket counted from the unix epoch in UTC), the newest
// snapshot of the backup and of every computer are always kept, and a
// computer this Mac took over is kept by that rule only for `weekly_for`
// after the take-over.
//
// "Later" always means later in the list as given (ascending sequence
// number), not a larger time. Pure functions: no storage, no clock, no
// failure; thread-safe.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string>

#include "core/repo/notes.h"
#include "core/repo/snapshot.h"

namespace ferrolune::retention {

// A third age at or past this keeps snapshots without end.
inline constexpr uint64_t kForever = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

struct Retention {
  uint64_t hourly_for = 86'400;
  uint64_t daily_for = 2'592'000;
  uint64_t weekly_for = 31'536'000;

  // The policy every caller uses; `forever` keeps weekly snapshots without end.
  static Retention standard(bool forever);

  // The ids the policy keeps at `now`.
  std::set<std::string> keep_past(std::span<const repo::Snapshot> list, uint64_t now,
                                  const repo::FormerComputers& former) const;
  // For each snapshot, the moment from which the policy, counted from
  // `since`, no longer keeps it. Snapshots kept without end have no entry.
  std::map<std::string, uint64_t> kept_until_past(std::span<const repo::Snapshot> list,
                                                  uint64_t since,
                                                  const repo::FormerComputers& former) const;

  bool operator==(const Retention&) const = default;
};

}  // namespace ferrolune::retention
