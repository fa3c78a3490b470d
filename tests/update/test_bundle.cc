/*
 * Lays out small app bundles for tests and has the bundle maker sign them, turning a signing error
 * into an exception so that no test goes on with an unsigned bundle.
 */
#include "tests/update/test_bundle.h"

#include <fstream>
#include <stdexcept>

#include "update/bundle/bundle_maker.h"

namespace ferrolune::testing {
namespace fs = std::filesystem;

codesign::Maker test_maker() { return codesign::built_in_maker(); }

void sign_bundle(const fs::path& bundle, const std::vector<codesign::CodeEntry>& code,
                 const std::string& team, const std::string& seed) {
  auto signed_ = bundle::sign(bundle, code, bundle::Signer{team, seed});
  if (!signed_) throw std::runtime_error(signed_.error().full());
}

std::vector<codesign::CodeEntry> app_code(bool hardened, const std::string& agent_id) {
  return bundle::app_code(hardened, agent_id);
}

void make_app(const fs::path& bundle, const fs::path& main_exe, const fs::path& agent) {
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/Resources/bin");
  // Removed first: a running executable can't be written over.
  fs::remove(bundle / codesign::kAppExecutable);
  fs::remove(bundle / codesign::kAgentExecutable);
  fs::copy_file(main_exe, bundle / codesign::kAppExecutable);
  fs::copy_file(agent, bundle / codesign::kAgentExecutable);
  // Only a stub with no version or key in it; a test that needs those must write its own and sign
  // again.
  std::ofstream(bundle / "Contents/Info.plist") << "<plist/>\n";
  fs::permissions(bundle, fs::perms(0755), fs::perm_options::add);
  // Signing comes last because the manifest holds a digest of every file: anything changed later
  // no longer matches.
  sign_bundle(bundle, app_code());
}

}  // namespace ferrolune::testing
