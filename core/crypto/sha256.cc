/*
 * Hashes or MACs a whole in-memory buffer with a single OpenSSL call, returning the 32 bytes by
 * value.
 */
#include "core/crypto/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace ferrolune::sha256 {

Digest digest(ByteView data) {
  Digest out{};
  unsigned int n = 0;
  // A reported length other than 32 counts as failure too.
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr) != 1 ||
      n != out.size()) {
    throw std::bad_alloc();
  }
  return out;
}

Digest hmac(ByteView key, ByteView data) {
  Digest out{};
  size_t n = 0;
  // The three nulls select OpenSSL's default library context, no property query and no extra
  // parameters.
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), data.data(),
                data.size(), out.data(), out.size(), &n) == nullptr ||
      n != out.size()) {
    throw std::bad_alloc();
  }
  return out;
}

}  // namespace ferrolune::sha256
