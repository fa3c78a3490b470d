/*
 * Makes the signed texts the update tests feed in: a body is formatted, signed as raw bytes and
 * wrapped with its signature in an envelope. A signing failure throws.
 */
#include "tests/update/test_signing.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/base64.h"
#include "base/hex.h"
#include "core/json/json_record.h"
#include "core/repo/instruction.h"
#include "tests/update/test_bundle.h"
#include "update/bundle/bundle_maker.h"

namespace ferrolune::testing {

std::string ed25519_sign(std::string_view message, const std::string& seed) {
  auto signature = bundle::sign_message(seed, message);
  if (!signature) throw std::runtime_error(signature.error().full());
  return std::string(signature->begin(), signature->end());
}

std::string instruction_body(uint64_t serial, uint64_t expires, std::string_view note,
                             std::string_view action) {
  // Doubled braces come out as single ones. Note and action go in as they are, so a quote in the
  // note would break the JSON.
  return fmt::format(
      R"({{"ferrolune_instruction":1,"serial":{},"expires":{},"note":"{}","action":{}}})", serial,
      expires, note, action);
}

std::string signed_envelope(std::string_view body, const std::string& seed) {
  std::string sig = ed25519_sign(body, seed.empty() ? kTestMakerSeed : seed);
  // The envelope carries the body as a string, so the exact bytes that were signed are the ones to
  // verify.
  return *json::serialize_json(instruction::Envelope{std::string(body), base64::to_base64(as_bytes(sig))});
}

std::string info_plist(std::string_view version, std::string_view key) {
  // The view points into temporaries that live only until this statement ends, so it must be
  // encoded here and not stored.
  std::string maker_key = base64::to_base64(ByteView(test_maker().key.data(), test_maker().key.size()));
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>com.ferrolune.app</string>\n"
      "\t<key>CFBundleVersion</key>\n\t<string>{}</string>\n"
      "\t<key>SUPublicEDKey</key>\n\t<string>{}</string>\n</dict>\n</plist>\n",
      version, key.empty() ? maker_key : std::string(key));
}

}  // namespace ferrolune::testing
