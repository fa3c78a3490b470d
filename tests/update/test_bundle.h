// App bundles for tests, signed with the test maker's key (the key pair the
// test build trusts by default).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "update/bundle/bundle_maker.h"
#include "update/manifest.h"

namespace ferrolune::testing {

inline constexpr const char* kTestMakerSeed = bundle::kTestMakerSeed.data();
inline constexpr const char* kTestTeam = bundle::kTestTeam.data();

codesign::Maker test_maker();

// Lists every file of `bundle` with its digest, with `code` as given, and
// signs the manifest with `seed` (hex).
void sign_bundle(const std::filesystem::path& bundle, const std::vector<codesign::CodeEntry>& code,
                 const std::string& team = kTestTeam, const std::string& seed = kTestMakerSeed);

// The two pieces of code of an app bundle, both hardened unless told.
std::vector<codesign::CodeEntry> app_code(bool hardened = true,
                                          const std::string& agent_id = "com.ferrolune.agent");

// Makes `bundle` with `main_exe` as its main executable and `agent` as its
// command-line executable (copies), and signs it.
void make_app(const std::filesystem::path& bundle, const std::filesystem::path& main_exe,
              const std::filesystem::path& agent);

}  // namespace ferrolune::testing
