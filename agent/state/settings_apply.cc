#include "agent/state/settings_apply.h"

#include <variant>

#include "agent/state/hold.h"
#include "core/control/control.h"
#include "core/control/yielding.h"
#include "core/state/state_folder.h"

namespace ferrolune::daemon {
namespace {

bool is_folder_store(const config::Config& config) {
  return std::holds_alternative<config::LocalStore>(config.store);
}

// A folder store has no network to leave room on.
void apply_giving_way(AgentState& state, const config::Config& config) {
  const bool wanted = config.auto_throttle && !is_folder_store(config);
  if (state.auto_throttle.exchange(wanted) == wanted) return;
  state.backup_control->give_way_with(wanted ? std::optional<yielding::Yielder>(std::in_place)
                                             : std::nullopt);
}

void apply_drives(AgentState& state, const config::Config& config) {
  const bool hosted = std::holds_alternative<config::CloudStore>(config.store);
  std::optional<std::filesystem::path> folder;
  if (const auto* local = std::get_if<config::LocalStore>(&config.store)) folder = local->path;
  state.drives.update([&](DrivesGroup& d) {
    d.choices = config.drives;
    // The hosted storage keeps history for a year whatever the settings say.
    d.history_span = config.keep_forever && !hosted ? std::nullopt
                                                    : std::optional<uint64_t>(kHistorySeconds);
    d.only_sources = config.only_sources;
    d.store_folder = folder;
  });
}

}  // namespace

void apply_settings(AgentState& state, const config::Config& config) {
  state.upload_limit = uint64_t{config.upload_limit_mbps} * control::kBytesPerMegabit;
  apply_giving_way(state, config);
  state.networks.update([&](NetworksGroup& n) { n.blocked = config.blocked_networks; });
  apply_drives(state, config);
  const bool quiet_changed = state.quiet_hours.update([&](std::optional<config::Window>& w) {
    const bool changed = w != config.quiet_hours;
    w = config.quiet_hours;
    return changed;
  });
  if (quiet_changed) wake_timer(state);
  apply_hold(state);
  const bool pending = config::words_pending(state.repo->keys(), state.home);
  state.status.update([&](StatusGroup& s) { s.words_unconfirmed = pending; });
}

}  // namespace ferrolune::daemon
