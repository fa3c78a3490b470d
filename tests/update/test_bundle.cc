#include "tests/update/test_bundle.h"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>

#include "base/hex.h"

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
  auto key = *hex::decode(seed);
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t sig_len = sizeof sig;
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) != 1 ||
      EVP_DigestSign(ctx, sig, &sig_len, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1) {
    throw std::runtime_error("signing failed");
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  fs::create_directories(bundle / "Contents/_CodeSignature");
  std::ofstream(bundle / codesign::kManifestFile, std::ios::binary) << text;
  std::ofstream(bundle / codesign::kSignatureFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(sig), static_cast<std::streamsize>(sig_len));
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
