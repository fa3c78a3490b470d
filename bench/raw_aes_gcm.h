// The machine's own single-thread AES-256-GCM ceiling, for benchmarks that
// report sealing or opening beside it: one context each way, encrypt and
// take the tag, or decrypt and check it, nothing else (the figure
// `openssl speed -evp aes-256-gcm` gives).
#pragma once

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>

#include "base/bytes.h"
#include "base/random.h"

// One context under a random key; each message restarts at the same nonce,
// which only a benchmark may do.
class RawAesGcm {
 public:
  RawAesGcm() {
    ferrolune::random::fill(key_);
    cipher_ = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_EncryptInit_ex2(ctx_, cipher_, key_.data(), iv_.data(), nullptr);
    EVP_DecryptInit_ex2(open_ctx_, cipher_, key_.data(), iv_.data(), nullptr);
  }
  ~RawAesGcm() {
    EVP_CIPHER_free(cipher_);
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_CTX_free(open_ctx_);
  }
  RawAesGcm(const RawAesGcm&) = delete;
  RawAesGcm& operator=(const RawAesGcm&) = delete;

  // Encrypts `in` to `out` (the same place or at least as long) and gives
  // the tag.
  std::array<uint8_t, 16> seal(ferrolune::ByteView in, uint8_t* out) {
    std::array<uint8_t, 16> tag;
    int n = 0;
    EVP_EncryptInit_ex2(ctx_, nullptr, nullptr, iv_.data(), nullptr);
    EVP_EncryptUpdate(ctx_, out, &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx_, tag.data(), &n);
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
    return tag;
  }

  // Decrypts what `seal` made of `in` to `out` (the same place or at least
  // as long); false when `tag` is not the one sealing gave.
  bool open(ferrolune::ByteView in, std::array<uint8_t, 16> tag, uint8_t* out) {
    int n = 0;
    EVP_DecryptInit_ex2(open_ctx_, nullptr, nullptr, iv_.data(), nullptr);
    EVP_DecryptUpdate(open_ctx_, out, &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_ctrl(open_ctx_, EVP_CTRL_AEAD_SET_TAG, 16, tag.data());
    return EVP_DecryptFinal_ex(open_ctx_, out + n, &n) == 1;
  }

 private:
  std::array<uint8_t, 32> key_;
  std::array<uint8_t, 12> iv_{};
  EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* ctx_ = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open_ctx_ = EVP_CIPHER_CTX_new();
};

inline void BM_RawAesGcm(benchmark::State& state) {
  RawAesGcm aes;
  ferrolune::Bytes data(static_cast<size_t>(state.range(0)));
  ferrolune::random::fill(data);
  for (auto _ : state) benchmark::DoNotOptimize(aes.seal(data, data.data()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
