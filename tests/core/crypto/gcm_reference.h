// AES-256-GCM straight from OpenSSL with an explicit 12-byte nonce: the
// reference that our sealed layouts are checked against.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>

#include "base/bytes.h"

namespace ferrolune::testing {

// Ciphertext of `plain` followed by the 16-byte tag.
inline Bytes reference_seal(std::span<const uint8_t, 32> key, const std::array<uint8_t, 12>& nonce,
                            ByteView aad, ByteView plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(plain.size() + 16);
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())),
            1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + plain.size(), &n), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plain.size()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

}  // namespace ferrolune::testing
