#include "tests/update/test_signing.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <stdexcept>

#include "base/base64.h"
#include "base/hex.h"
#include "core/json/json_record.h"
#include "core/repo/instruction.h"
#include "tests/update/test_bundle.h"

namespace ferrolune::testing {

std::string ed25519_sign(std::string_view message, const std::string& seed) {
  auto key = *hex::decode(seed);
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t sig_len = sizeof sig;
  bool ok = pkey && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestSign(ctx, sig, &sig_len, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!ok) throw std::runtime_error("signing failed");
  return std::string(reinterpret_cast<const char*>(sig), sig_len);
}

std::string instruction_body(uint64_t serial, uint64_t expires, std::string_view note,
                             std::string_view action) {
  return fmt::format(
      R"({{"ferrolune_instruction":1,"serial":{},"expires":{},"note":"{}","action":{}}})", serial,
      expires, note, action);
}

std::string signed_envelope(std::string_view body, const std::string& seed) {
  std::string sig = ed25519_sign(body, seed.empty() ? kTestMakerSeed : seed);
  return *json::serialize_json(instruction::Envelope{std::string(body), base64::to_base64(as_bytes(sig))});
}

std::string info_plist(std::string_view version, std::string_view key) {
  std::string maker_key = base64::to_base64(ByteView(test_maker().key.data(), test_maker().key.size()));
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>com.ferrolune.app</string>\n"
      "\t<key>CFBundleVersion</key>\n\t<string>{}</string>\n"
      "\t<key>SUPublicEDKey</key>\n\t<string>{}</string>\n</dict>\n</plist>\n",
      version, key.empty() ? maker_key : std::string(key));
}

}  // namespace ferrolune::testing
