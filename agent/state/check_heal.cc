/*
 * Compares the rotten packs before and after a check, so a set that stays the same or shrinks
 * pokes nobody, even when the check fails.
 */
#include "agent/state/check_heal.h"

#include <algorithm>
#include <set>

namespace ferrolune::daemon {

Result<check::CheckReport> check_then_heal(AgentState& state, const CheckRunner& check) {
  const std::set<Id16> before = state.repo->rotten_packs();
  Result<check::CheckReport> report = check();
  const std::set<Id16> after = state.repo->rotten_packs();
  if (!std::includes(before.begin(), before.end(), after.begin(), after.end())) {
    poke_worker(state, true);
  }
  return report;
}

}  // namespace ferrolune::daemon
