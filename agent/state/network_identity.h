// Which network this computer is on, as the person's blocked networks name
// it: a keyed hash of the network's signature (its gateway and the
// gateway's hardware address), so that the settings never hold the raw
// details, the same network always gets the same identity on one backup,
// and two backups give one network unrelated identities.
//
// `store_identity_for` is the only way a network-identity try stores what
// it found: under the networks lock it compares the try's generation with
// the current one, so a slow try for an older network report can never
// overwrite what a newer one stored.
//
// Thread-safety: network_identity keeps no state; store_identity_for may
// run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/state/agent_state.h"
#include "core/crypto/keys.h"

namespace ferrolune::daemon {

// 32 lower-case hex digits. Identities are kept in the settings, so their
// making is frozen.
std::string network_identity(const keys::Keys& keys, std::string_view signature);

// Sets the current network to `identity` (none: unknown) and applies the
// hold, unless the network generation has moved on from `generation`.
// Whether it was stored.
bool store_identity_for(AgentState& state, std::optional<std::string> identity,
                        uint64_t generation);

}  // namespace ferrolune::daemon
