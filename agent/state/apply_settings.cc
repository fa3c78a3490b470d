/*
 * Spreads one Config over the groups of AgentState, each replaced in a step of its own. The steps
 * that store the upload limit, the blocked networks and the quiet hours only put them there;
 * apply_hold reads them back afterwards and turns them into a paused or resumed run control with
 * an upload pace. The words flag is set last and comes from the keys and the home folder, not from
 * the Config.
 */
#include "agent/state/apply_settings.h"

#include <optional>
#include <variant>

#include "agent/state/hold.h"
#include "core/control/yielding.h"
#include "core/state/state_folder.h"

namespace ferrolune::daemon {
namespace {

bool is_folder_store(const config::Config& config) {
  return std::holds_alternative<config::LocalStore>(config.store);
}

// Giving way only helps where uploads share the network with other traffic:
// a folder store sends nothing over it.
void apply_giving_way(AgentState& state, const config::Config& config) {
  const bool wanted = config.auto_throttle && !is_folder_store(config);
  // The exchange returns the old value, so settings that leave the wish as it was end here and the
  // pacing already installed stays untouched.
  if (state.auto_throttle.exchange(wanted) == wanted) return;
  state.backup_control->give_way_with(wanted ? std::optional(yielding::Yielder()) : std::nullopt);
}

void apply_drives(AgentState& state, const config::Config& config) {
  const bool hosted = std::holds_alternative<config::CloudStore>(config.store);
  std::optional<std::filesystem::path> folder;
  if (const auto* local = std::get_if<config::LocalStore>(&config.store)) folder = local->path;
  state.drives.update([&](DrivesGroup& d) {
    d.choices = config.drives;
    // No span means history without end, which takes both keep_forever and a store that isn't
    // CloudStore; with CloudStore the span is kHistorySeconds even when keep_forever is set.
    d.history_span = config.keep_forever && !hosted ? std::nullopt
                                                    : std::optional<uint64_t>(kHistorySeconds);
    d.only_sources = config.only_sources;
    d.store_folder = folder;
  });
}

// Whether the window changed, so that the timer's next boundary moved.
bool apply_quiet_hours(AgentState& state, const config::Config& config) {
  return state.quiet_hours.update([&](std::optional<config::Window>& window) {
    const bool changed = window != config.quiet_hours;
    window = config.quiet_hours;
    return changed;
  });
}

}  // namespace

void apply_settings(AgentState& state, const config::Config& config) {
  state.upload_limit = control::upload_limit_bytes(config.upload_limit_mbps);
  apply_giving_way(state, config);
  state.networks.update([&](NetworksGroup& n) { n.blocked = config.blocked_networks; });
  apply_drives(state, config);
  if (apply_quiet_hours(state, config)) wake_timer(state);
  apply_hold(state);
  const bool pending = config::words_pending(state.repo->keys(), state.home);
  state.status.update([&](StatusGroup& s) { s.words_unconfirmed = pending; });
}

}  // namespace ferrolune::daemon
