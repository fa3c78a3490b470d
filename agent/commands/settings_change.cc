/*
 * Runs one edit of the settings under a single lock, from loading to announcing, so that two such
 * edits can't mix.
 */
#include "agent/commands/settings_change.h"

#include "agent/state/settings_apply.h"
#include "core/state/loader.h"

namespace ferrolune::daemon {

Result<void> change_settings(AgentState& state,
                             const std::function<void(config::Config&)>& change) {
  MutexLock lock(state.settings_lock);
  config::Config config = FL_TRY(config::change_chosen(state.repo->keys(), change, state.home));
  apply_settings(state, config);
  state.announce();
  return {};
}

}  // namespace ferrolune::daemon
