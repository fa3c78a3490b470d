#include "core/repo/instruction.h"

#include <openssl/evp.h>

#include <memory>

namespace ferrolune::instruction {

using base64::from_base64;

namespace {

constexpr size_t kSignatureSize = 64;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Ed25519 over the message as it is (no prehash). Any failure of OpenSSL
// counts as a signature that does not hold.
bool signature_holds(ByteView signature, std::string_view message, const UpdateKey& key) {
  if (signature.size() != kSignatureSize) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Unicode scalar values of valid UTF-8 text: every byte that does not
// continue a sequence starts one.
size_t scalar_count(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

Result<Instruction> open(std::string_view envelope_text, const UpdateKey& key) {
  auto envelope = json::deserialize_json<Envelope>(envelope_text);
  if (!envelope) {
    return fail(Error::text("it isn't an instruction at all").caused_by(envelope.error()));
  }
  auto signature = from_base64(envelope->signature);
  if (!signature) {
    return fail(Error::text("its signature can't be read").caused_by(signature.error()));
  }
  if (!signature_holds(*signature, envelope->body, key)) {
    return fail("its signature doesn't match");
  }
  auto instruction = json::deserialize_json<Instruction>(envelope->body);
  if (!instruction) {
    return fail(Error::text("it's signed, but it isn't anything this version knows how to do")
                    .caused_by(instruction.error()));
  }
  if (instruction->format != kFormat) {
    return fail("it's signed, but it's in a format this version doesn't know");
  }
  if (scalar_count(instruction->note) > kMaxNote) {
    return fail("it's signed, but its note is too long to show");
  }
  return instruction;
}

Error update_key_error() { return Error::text("an update key is 32 bytes"); }

}  // namespace ferrolune::instruction
