/*
 * Turns each report of the network path into conditions, a hold and a stored network identity.
 * on_network_change raises the generation and passes it to a detached thread, where
 * identify_network asks for the signature until it gets one, runs out of tries or finds the
 * generation has moved on.
 */
#include "agent/run/network_watch.h"

#include <array>
#include <chrono>
#include <utility>

#include "agent/run/threads.h"
#include "agent/shared/client.h"
#include "agent/state/hold.h"
#include "agent/state/network_identity.h"

namespace ferrolune::daemon {
namespace {

using namespace std::chrono_literals;

// The waits before the second, third and fourth tries.
constexpr std::array<std::chrono::milliseconds, 3> kRetries{200ms, 800ms, 2000ms};

}  // namespace

void identify_network(AgentState& state, uint64_t generation, const NetworkSources& sources) {
  for (size_t tries = 0;; ++tries) {
    if (state.network_generation.load() != generation) return;
    if (std::optional<std::string> signature = sources.signature()) {
      store_identity_for(state, network_identity(state.repo->keys(), *signature), generation);
      return;
    }
    // Tries 0, 1 and 2 are followed by a wait; a miss at try 3 ends the loop, after 3 s of waiting
    // in all.
    if (tries == kRetries.size()) break;
    sources.sleeper->sleep(kRetries[tries]);
  }
  store_identity_for(state, std::nullopt, generation);
}

void on_network_change(const std::shared_ptr<AgentState>& state,
                       const surroundings::sys::NetworkPath& path,
                       std::shared_ptr<const NetworkSources> sources) {
  state->conditions.update([&](ConditionsGroup& c) {
    c.expensive_network = path.expensive;
    c.constrained_network = path.constrained;
  });
  apply_hold(*state);
  // fetch_add gives the value before the addition: going from 4 to 5 it returns 4, and this report
  // must carry 5.
  const uint64_t generation = state->network_generation.fetch_add(1) + 1;
  if (!path.satisfied) {
    store_identity_for(*state, std::nullopt, generation);
    return;
  }
  bool started = spawn_detached(
      "network id",
      [state, generation, sources = std::move(sources)] {
        identify_network(*state, generation, *sources);
      },
      state->logs);
  if (!started) {
    // Without identity threads a blocked network would never hold backups.
    state->logs->say("panic", kSpawnFailed);
    quit();
  }
}

}  // namespace ferrolune::daemon
