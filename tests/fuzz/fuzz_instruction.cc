// Arbitrary bytes through the instruction reader, twice: as an envelope
// under a fixed update key, and as a body that the fuzzer signs itself with
// that key, so that the body reader is reached past the signature check.
// Whatever opens must write back to a body that opens to the same
// instruction; nothing may crash.
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/repo/instruction.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using ferrolune::fuzz::check;
using namespace ferrolune;

// The seed the corpus envelopes were signed with; changing it turns them
// into envelopes with a bad signature.
constexpr std::string_view kSeed = "fuzzing update key for signed in";

EVP_PKEY* signing_key() {
  static EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(kSeed.data()),
      kSeed.size());
  check(key != nullptr);
  return key;
}

const instruction::UpdateKey& update_key() {
  static const instruction::UpdateKey key = [] {
    instruction::UpdateKey k{};
    size_t len = k.size();
    check(EVP_PKEY_get_raw_public_key(signing_key(), k.data(), &len) == 1 && len == k.size());
    return k;
  }();
  return key;
}

std::string signed_envelope(std::string_view body) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  uint8_t sig[64];
  size_t len = sizeof sig;
  check(ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, signing_key()) == 1);
  check(EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(body.data()),
                       body.size()) == 1);
  EVP_MD_CTX_free(ctx);
  instruction::Envelope e{std::string(body), base64::to_base64(ByteView(sig, len))};
  auto text = json::serialize_json(e);
  check(text.has_value());
  return *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)instruction::open(text, update_key());

  auto opened = instruction::open(signed_envelope(text), update_key());
  if (!opened) return 0;
  auto body = json::serialize_json(*opened);
  check(body.has_value());
  auto again = instruction::open(signed_envelope(*body), update_key());
  check(again && *again == *opened);
  return 0;
}
