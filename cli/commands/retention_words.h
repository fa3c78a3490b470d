// The retention policy in words, for the help of the commands that show its
// effect (`prune`, which applies it, and `versions`, which dates what it
// will let go). The numbers are the upkeep policy's (agent/shared/upkeep.h):
// a day of hours, 30 days of days, a year of weeks, in UTC buckets. Pure
// data; thread-safe.
#pragma once

#include <string_view>

namespace ferrolune::main {

inline constexpr std::string_view kRetentionHelp =
    R"(What a prune keeps:
  From the last day, the newest snapshot of each hour
  From the last 30 days, the newest of each day
  From the last year, the newest of each week
  Always the newest snapshot, and the newest of each computer
  Every other snapshot goes, however new: of two snapshots a computer took in
  the same hour, only the later one stays. Hours, days and weeks are counted
  in UTC, weeks from Thursday. The background agent prunes by itself once a
  week. With "keep_forever" in the settings, the weekly ones stay for good
  (not on the hosted storage).
)";

}  // namespace ferrolune::main
