#include "agent/commands/settings_change.h"

#include "agent/state/settings_apply.h"
#include "core/json/json_members.h"
#include "core/state/guard.h"
#include "core/state/loader.h"
#include "core/state/save.h"

namespace ferrolune::daemon {

Result<void> change_settings(AgentState& state,
                             const std::function<void(config::Config&)>& change) {
  MutexLock lock(state.settings_lock);
  config::Config config = FL_TRY(config::load_checked(state.home));
  change(config);
  FL_CHECK(config::save(config, state.home));
  FL_CHECK(config::save_chosen(config, state.repo->keys(), state.home));
  apply_settings(state, config);
  state.announce();
  return {};
}

std::optional<std::string> rest_text(const json::Value& rest, std::string_view key) {
  return json::text_member(rest, key);
}

}  // namespace ferrolune::daemon
