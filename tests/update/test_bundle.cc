#include "tests/update/test_bundle.h"

#include <fstream>

#include "tests/update/test_signing.h"

namespace ferrolune::testing {
namespace fs = std::filesystem;

codesign::Maker test_maker() { return codesign::built_in_maker(); }

void sign_bundle(const fs::path& bundle, const std::vector<codesign::CodeEntry>& code,
                 const std::string& team, const std::string& seed) {
  codesign::Manifest m{team, code, {}};
  fs::remove_all(bundle / "Contents/_CodeSignature");
  for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = entry.path().lexically_relative(bundle).string();
    m.files.push_back({rel, *codesign::file_digest(entry.path())});
  }
  std::string text = *json::serialize_json(m);
  std::string sig = ed25519_sign(text, seed);
  fs::create_directories(bundle / "Contents/_CodeSignature");
  std::ofstream(bundle / codesign::kManifestFile, std::ios::binary) << text;
  std::ofstream(bundle / codesign::kSignatureFile, std::ios::binary)
      .write(sig.data(), static_cast<std::streamsize>(sig.size()));
}

std::vector<codesign::CodeEntry> app_code(bool hardened, const std::string& agent_id) {
  return {{"com.ferrolune.app", std::string(codesign::kAppExecutable), hardened},
          {agent_id, std::string(codesign::kAgentExecutable), hardened}};
}

void make_app(const fs::path& bundle, const fs::path& main_exe, const fs::path& agent) {
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/Resources/bin");
  // Removed first: a running executable can't be written over.
  fs::remove(bundle / codesign::kAppExecutable);
  fs::remove(bundle / codesign::kAgentExecutable);
  fs::copy_file(main_exe, bundle / codesign::kAppExecutable);
  fs::copy_file(agent, bundle / codesign::kAgentExecutable);
  std::ofstream(bundle / "Contents/Info.plist") << "<plist/>\n";
  fs::permissions(bundle, fs::perms(0755), fs::perm_options::add);
  sign_bundle(bundle, app_code());
}

}  // namespace ferrolune::testing
