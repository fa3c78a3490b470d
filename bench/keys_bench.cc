// Sealing and opening throughput on one thread, beside the machine's own
// single-thread AES-256-GCM (a raw EVP loop over the same buffer, the
// figure `openssl speed -evp aes-256-gcm` gives) measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "base/random.h"
#include "bench/raw_aes_gcm.h"
#include "core/crypto/keys.h"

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

// Opening object after object into one kept buffer, as a reader of many
// large objects does.
void BM_OpenInto(benchmark::State& state) {
  Keys keys = Keys::generate();
  Bytes sealed = keys.seal("index", random_buffer(state.range(0)));
  Bytes plain;
  for (auto _ : state) {
    if (!keys.open_into("index", sealed, plain)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

#define SIZES Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20)
BENCHMARK(BM_RawAesGcm)->SIZES;
BENCHMARK(BM_Seal)->SIZES;
BENCHMARK(BM_Open)->SIZES;
BENCHMARK(BM_OpenInto)->SIZES;

}  // namespace
