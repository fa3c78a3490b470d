/*
 * Checks a signature by wrapping the raw public key in an OpenSSL key object and running a
 * one-shot verification.
 */
#include "core/crypto/ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace ferrolune::ed25519 {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

}  // namespace

bool verify(ByteView signature, ByteView message, const PublicKey& key) {
  if (signature.size() != kSignatureSize) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // The digest stays null because Ed25519 does its own hashing.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // A mismatch gives 0 but other errors may be negative, so only 1 counts.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace ferrolune::ed25519
