// BLAKE3 throughput on one thread, for sizes from a chunk to a pack.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/crypto/blake3.h"

namespace {

void BM_Blake3(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ferrolune::blake3::hash(data));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
