// Sealing and opening throughput on one thread, beside the machine's own
// single-thread AES-256-GCM (a raw EVP loop over the same buffer, the
// figure `openssl speed -evp aes-256-gcm` gives) measured in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "core/keys.h"
#include "core/random.h"

namespace {

using ferrolune::Bytes;
using ferrolune::keys::Keys;

Bytes random_buffer(int64_t size) {
  Bytes data(static_cast<size_t>(size));
  ferrolune::random::fill(data);
  return data;
}

void BM_Seal(benchmark::State& state) {
  Keys keys = Keys::generate();
  Bytes data = random_buffer(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(keys.seal("index", data));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Open(benchmark::State& state) {
  Keys keys = Keys::generate();
  Bytes sealed = keys.seal("index", random_buffer(state.range(0)));
  for (auto _ : state) {
    auto opened = keys.open("index", sealed);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The ceiling: one context, encrypt in place and take the tag, nothing else.
void BM_RawAesGcm(benchmark::State& state) {
  std::array<uint8_t, 32> key;
  std::array<uint8_t, 12> iv{};
  std::array<uint8_t, 16> tag;
  ferrolune::random::fill(key);
  Bytes data = random_buffer(state.range(0));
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

#define SIZES Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20)
BENCHMARK(BM_RawAesGcm)->SIZES;
BENCHMARK(BM_Seal)->SIZES;
BENCHMARK(BM_Open)->SIZES;

}  // namespace
