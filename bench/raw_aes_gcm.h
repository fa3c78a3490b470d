// The machine's own single-thread AES-256-GCM ceiling, for benchmarks that
// report sealing beside it: one context, encrypt in place and take the tag,
// nothing else (the figure `openssl speed -evp aes-256-gcm` gives).
#pragma once

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>

#include "base/bytes.h"
#include "base/random.h"

inline void BM_RawAesGcm(benchmark::State& state) {
  std::array<uint8_t, 32> key;
  std::array<uint8_t, 12> iv{};
  std::array<uint8_t, 16> tag;
  ferrolune::random::fill(key);
  ferrolune::Bytes data(static_cast<size_t>(state.range(0)));
  ferrolune::random::fill(data);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr);
  int n = 0;
  for (auto _ : state) {
    EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv.data(), nullptr);
    EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, tag.data(), &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
    benchmark::DoNotOptimize(tag);
  }
  EVP_CIPHER_free(cipher);
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
