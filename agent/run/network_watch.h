// What the agent does with each report of the network path: keep its cost
// in the conditions, apply the hold, and work out which network this is on
// a short-lived thread of its own, so that blocked networks hold backups.
//
// Every report counts a new network generation. An identity try keeps to
// its generation: it gives up at each try once a newer report has come,
// and stores what it found only while its generation is still the current
// one, compared under the networks lock (network_identity.h). A system
// that shows no signature yet is asked again after 200 ms, 800 ms and 2 s;
// after the fourth miss the network counts as unknown, which no blocked
// network matches. A report of no usable path makes the network unknown at
// once.
//
// Thread-safety: reports come one at a time from the network watch; the
// identity threads run beside them and beside each other.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/state/agent_state.h"
#include "platform/network.h"
#include "platform/sleeper.h"

namespace ferrolune::daemon {

// Where identity tries read the network's signature and wait between
// tries; the real system by default.
struct NetworkSources {
  std::function<std::optional<std::string>()> signature = surroundings::sys::network_signature;
  const platform::Sleeper* sleeper = &platform::system_sleeper();
};

void on_network_change(const std::shared_ptr<AgentState>& state,
                       const surroundings::sys::NetworkPath& path,
                       std::shared_ptr<const NetworkSources> sources);

// The identity thread's body, for the generation it was started with.
void identify_network(AgentState& state, uint64_t generation, const NetworkSources& sources);

}  // namespace ferrolune::daemon
