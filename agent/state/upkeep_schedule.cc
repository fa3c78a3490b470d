/*
 * Compares the time notes with the clock; a retry is expressed as a backdated note, so
 * `upkeep_due` needs no case for it.
 */
#include "agent/state/upkeep_schedule.h"

#include "base/error_kinds.h"

namespace ferrolune::daemon {
namespace {

// `now` + `ahead` − `every`, at least 0: the note of a task that comes
// again `ahead` from now.
uint64_t again_in(uint64_t now, uint64_t ahead, uint64_t every) {
  const uint64_t later = now + ahead;
  // A prune that fails at 1,000,000 is noted as 398,800 (1,003,600 less 604,800), so it is due
  // once the clock passes 1,003,600.
  return later > every ? later - every : 0;
}

}  // namespace

bool upkeep_due(uint64_t now, uint64_t last, uint64_t every) {
  // The first test also keeps the unsigned subtraction from wrapping.
  return now < last || now - last > every;
}

uint64_t pruned_note(uint64_t now, bool more_for_cold) {
  return more_for_cold ? again_in(now, kMoreForColdAfter, kPruneEvery) : now;
}

uint64_t prune_failed_note(uint64_t now, bool daily_limit) {
  return again_in(now, daily_limit ? kPruneRetryAfterLimit : kPruneRetryAfter, kPruneEvery);
}

bool check_due(uint64_t now, uint64_t last_verified, uint64_t verify_after, bool data_gone,
               bool last_not_ok) {
  const bool wanted = upkeep_due(now, last_verified, kCheckEvery) || data_gone || last_not_ok;
  return wanted && verify_after <= now;
}

bool needs_you(const Error& failure) {
  return store::is_shut_out(failure) || retention::is_rolled_back(failure) ||
         retention::is_tripped(failure);
}

}  // namespace ferrolune::daemon
