#include "agent/commands/settings_change.h"

#include "agent/state/settings_apply.h"
#include "base/bytes.h"
#include "core/state/guard.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "core/state/state_folder.h"
#include "platform/read_file.h"

namespace ferrolune::daemon {
namespace {

// Both files, or neither: see the header.
Result<void> save_both(const config::Config& config, const keys::Keys& keys,
                       const config::Home& home) {
  Bytes before = FL_TRY(platform::read_file(FL_TRY(config::config_path(home)), platform::kNoCap));
  Result<void> saved = config::save(config, home);
  if (saved) saved = config::save_chosen(config, keys, home);
  if (saved) return {};
  // Also after a failed save, which may have failed past its rename. Best
  // effort: the failure to tell is the one above, and a put-back that fails
  // too leaves the change in config.json, where the guard holds it back.
  (void)config::write_atomic(before, home);
  return saved;
}

}  // namespace

Result<void> change_settings(AgentState& state,
                             const std::function<void(config::Config&)>& change) {
  MutexLock lock(state.settings_lock);
  const auto writers = FL_TRY(config::SettingsWriteLock::take(state.home));
  config::Config config = FL_TRY(config::load_checked(state.home));
  change(config);
  FL_CHECK(save_both(config, state.repo->keys(), state.home));
  apply_settings(state, config);
  state.announce();
  return {};
}

}  // namespace ferrolune::daemon
