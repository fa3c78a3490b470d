/*
 * Derives a network's identity from its signature with a keyed hash, and stores it as the current
 * network unless the generation has moved on.
 */
#include "agent/state/network_identity.h"

#include "agent/state/hold.h"
#include "base/hex.h"
#include "core/crypto/blake3.h"

namespace ferrolune::daemon {
namespace {

// Eight characters before the signature; never changes, or every blocked
// network would stop matching.
constexpr std::string_view kPrefix = "network:";
// Written as hex, 16 bytes make an identity of 32 characters.
constexpr size_t kIdentityBytes = 16;

}  // namespace

std::string network_identity(const keys::Keys& keys, std::string_view signature) {
  blake3::Hasher hasher = blake3::Hasher::keyed(keys.blob_id_key());
  hasher.update(kPrefix);
  hasher.update(signature);
  blake3::Digest digest = hasher.finalize();
  return hex::encode(ByteView(digest.data(), kIdentityBytes));
}

bool store_identity_for(AgentState& state, std::optional<std::string> identity,
                        uint64_t generation) {
  const bool stored = state.networks.update([&](NetworksGroup& n) {
    // Checked inside the networks lock, right before the write, so a result looked up for an
    // earlier generation is dropped and false returned.
    if (state.network_generation.load() != generation) return false;
    n.current = std::move(identity);
    return true;
  });
  if (stored) apply_hold(state);
  return stored;
}

}  // namespace ferrolune::daemon
