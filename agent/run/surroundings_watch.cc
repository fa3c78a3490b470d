/*
 * Starts the sources that push power, network and mount changes into the agent's state, and takes
 * a first reading of power and of the drives itself. Each source gets a handler that holds shared
 * pointers to the state and to the sources, so both outlive the call that set them up. Power is
 * the one source whose failure ends the start; a network or drive watch that can't start is left
 * null and the rest goes on.
 */
#include "agent/run/surroundings_watch.h"

#include <utility>

#include "agent/run/threads.h"
#include "agent/state/drives_refresh.h"
#include "agent/state/hold.h"
#include "core/backup/surroundings.h"

namespace ferrolune::daemon {
namespace {

using Sources = std::shared_ptr<const SurroundingsSources>;

Result<std::unique_ptr<platform::UeventWatch>> watch_power(const std::shared_ptr<AgentState>& state,
                                                           const Sources& sources) {
  Result<platform::Fd> events = sources->power_events();
  platform::UeventWatch::Options options{{"power_supply", "thermal"}, sources->power_every};
  // A refused event socket isn't an error here: an empty descriptor is passed instead, and the
  // watch still reads power at its interval.
  auto watch = platform::UeventWatch::start(events ? std::move(*events) : platform::Fd(),
                                            std::move(options), [state, sources] {
                                              read_power(*state, sources->power);
                                            });
  if (!watch) return fail("{}", kSpawnFailed);
  return std::move(*watch);
}

std::unique_ptr<surroundings::sys::NetworkWatch> watch_network(
    const std::shared_ptr<AgentState>& state, const Sources& sources) {
  // Points at the network member but shares ownership of the whole sources object, so the handler
  // can keep the pointer without copying the member.
  auto network = std::shared_ptr<const NetworkSources>(sources, &sources->network);
  // The handler is set before the watch starts, so the first path reported already has somewhere
  // to go.
  bool first = surroundings::sys::set_on_path(
      [state, network](bool satisfied, bool expensive, bool constrained) {
        on_network_change(state, {satisfied, expensive, constrained}, network);
      });
  if (!first) return nullptr;
  auto watch = sources->start_network(
      [](surroundings::sys::NetworkPath path) { surroundings::sys::path_updated(path); });
  return watch ? std::move(*watch) : nullptr;
}

std::unique_ptr<platform::MountChanges> watch_drives(const std::shared_ptr<AgentState>& state,
                                                     const Sources& sources) {
  bool first = volumes::sys::set_on_change(
      [state, sources] { refresh_drives(*state, sources->drives); });
  if (!first) return nullptr;
  auto watch = volumes::sys::watch_disks(sources->drives);
  return watch ? std::move(*watch) : nullptr;
}

}  // namespace

void read_power(AgentState& state, const surroundings::sys::PowerSources& sources) {
  on_power_change(state, surroundings::sys::power_now(sources));
}

Result<Surroundings> watch_surroundings(const std::shared_ptr<AgentState>& state,
                                        std::shared_ptr<const SurroundingsSources> sources) {
  Surroundings out;
  // Stays set even when the power watch below fails to start.
  state->power_watched = true;
  read_power(*state, sources->power);
  // FL_TRY returns the error from here, so without a power watch neither the network nor the drive
  // handler is registered.
  out.power = FL_TRY(watch_power(state, sources));
  out.network = watch_network(state, sources);
  refresh_drives(*state, sources->drives);
  out.drives = watch_drives(state, sources);
  return out;
}

}  // namespace ferrolune::daemon
