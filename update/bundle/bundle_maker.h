// Making an app bundle of the program: the layout the agent and the code
// checks expect, and a manifest signed with a maker's Ed25519 key.
//
//   Ferrolune.app/Contents/Info.plist              version and update key
//   Ferrolune.app/Contents/MacOS/Ferrolune         the app's main executable
//   Ferrolune.app/Contents/Resources/bin/ferrolune the program itself
//   Ferrolune.app/Contents/_CodeSignature/...      manifest and signature
//
// Without a desktop app of its own, the main executable is a small launcher
// that runs the program with its arguments. A bundle is made beside its
// place and swapped in whole, so an agent running from the old one sees its
// bundle replaced at once, never half written.
//
// For the bundle tool, tests and benchmarks; the program itself only reads
// bundles. Thread-safe: no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/crypto/ed25519.h"
#include "update/manifest.h"

namespace ferrolune::bundle {

// The test maker: the key pair and team the test build trusts by default.
inline constexpr std::string_view kTestMakerSeed =
    "3106cb68d96ebef1ba1f20a94ab71685574df6a12cc9bc091064ccbf3d940653";
inline constexpr std::string_view kTestTeam = "FLTEST0001";

struct Signer {
  std::string team{kTestTeam};
  std::string seed{kTestMakerSeed};  // the Ed25519 private seed, 64 hex digits
};

// The Ed25519 signature of `message` under the key made from `seed` (hex).
Result<Bytes> sign_message(std::string_view seed, std::string_view message);

// The public key of a signer's seed.
Result<ed25519::PublicKey> public_key_of(std::string_view seed);

// Lists every regular file of `bundle` with its digest, with `code` as
// given, and signs the manifest. An earlier signature is replaced.
Result<void> sign(const std::filesystem::path& bundle, const std::vector<codesign::CodeEntry>& code,
                  const Signer& signer = {});

// The two pieces of code of an app bundle.
std::vector<codesign::CodeEntry> app_code(bool hardened = true,
                                          std::string_view agent_id = "com.ferrolune.agent");

// Info.plist text with the version and, when given, the key that signs
// instructions about updates (as standard base64).
std::string info_plist(std::string_view version, const std::optional<ed25519::PublicKey>& update_key);

struct Contents {
  std::filesystem::path agent;                    // the program to put in
  std::optional<std::filesystem::path> app;       // the main executable; a launcher when absent
  std::string version;
  std::optional<ed25519::PublicKey> update_key;   // the signer's own key when absent
};

// Makes the bundle at `bundle` (whose name should be "Ferrolune.app") and
// signs it; an existing bundle there is replaced in one exchange.
Result<void> make(const std::filesystem::path& bundle, const Contents& contents,
                  const Signer& signer = {});

}  // namespace ferrolune::bundle
