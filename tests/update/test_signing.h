// Ed25519 signatures made as the test maker makes them (from a 32-byte seed
// in hex), and signed instruction envelopes under the test maker's key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrolune::testing {

// A key that isn't the maker's: what it signs doesn't verify.
inline constexpr const char* kStrangerSeed =
    "1111111111111111111111111111111111111111111111111111111111111111";

// The 64-byte signature of `message` under the key made from `seed`.
std::string ed25519_sign(std::string_view message, const std::string& seed);

// An instruction's body: serial, expiry, note and action (a JSON object).
std::string instruction_body(uint64_t serial, uint64_t expires, std::string_view note,
                             std::string_view action);
// The envelope of `body`, signed with `seed` (the test maker's by default).
std::string signed_envelope(std::string_view body, const std::string& seed = "");

// The Info.plist of a test app of `version` whose update key is the test
// maker's public key; `key` replaces that key's base64 when given.
std::string info_plist(std::string_view version, std::string_view key = "");

}  // namespace ferrolune::testing
