// The agent's surroundings as they change, without anything asking: power
// and heat, the network, and the drives. Started once by the start-up,
// after the shared state exists and before the worker.
//
// Power and heat are read from sysfs, at start, on every kernel event of a
// power supply or thermal zone, and every minute besides, since a zone
// getting hotter mostly sends no event (where events are refused, the
// minute's look is all there is). Each reading goes into the conditions and
// the hold, and a change is announced once. From then on `power_watched`
// is set, so the worker reads power again at each of its turns.
// The network comes from the routing tables' watch, each report going to
// on_network_change (network_watch.h). The drives are refreshed once, then
// at every change of the mount table.
//
// The network and drive handlers live in process-wide set-once cells, so
// that the network watch and the mount watch are started at most once in a
// process: a second start leaves them to the first.
//
// Every root is a parameter, so tests drive the sources with trees and
// fakes of their own.
//
// Thread-safety: each source calls into the state from a thread of its own,
// one call at a time per source.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "agent/run/network_watch.h"
#include "agent/state/agent_state.h"
#include "base/error.h"
#include "platform/fd.h"
#include "platform/mountinfo.h"
#include "platform/network.h"
#include "platform/power.h"
#include "platform/uevent.h"
#include "platform/volumes.h"

namespace ferrolune::daemon {

struct SurroundingsSources {
  surroundings::sys::PowerSources power;
  // Where power events come from: the kernel's, or a test's socket.
  std::function<Result<platform::Fd>()> power_events = platform::open_uevent_socket;
  std::chrono::milliseconds power_every{60'000};
  NetworkSources network;
  using NetworkStart = std::function<Result<std::unique_ptr<surroundings::sys::NetworkWatch>>(
      std::function<void(surroundings::sys::NetworkPath)>)>;
  NetworkStart start_network = surroundings::sys::NetworkWatch::start;
  volumes::sys::System drives = volumes::sys::real_system();
};

// The running sources; each stops when this goes. The agent keeps it for
// its life. A source that could not be started is null.
struct Surroundings {
  std::unique_ptr<platform::UeventWatch> power;
  std::unique_ptr<surroundings::sys::NetworkWatch> network;
  std::unique_ptr<platform::MountChanges> drives;
};

// One power reading into the state (hold.h on_power_change).
void read_power(AgentState& state, const surroundings::sys::PowerSources& sources);

// Fails only with kSpawnFailed, when the power thread can't be started.
Result<Surroundings> watch_surroundings(const std::shared_ptr<AgentState>& state,
                                        std::shared_ptr<const SurroundingsSources> sources);

}  // namespace ferrolune::daemon
