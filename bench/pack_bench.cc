// Pack building throughput on one thread (compress at level 1 where it
// pays, seal in place, finish) over 1 MiB chunks that compress well and that
// do not compress at all, beside the machine's own single-thread zstd -1 and
// AES-256-GCM on the same chunks, measured in the same run.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <vector>

#include "base/random.h"
#include "bench/raw_aes_gcm.h"
#include "core/crypto/blake3.h"
#include "core/pack/pack.h"

namespace {

using namespace ferrolune;

constexpr size_t kChunk = size_t{1} << 20;
constexpr size_t kChunks = 32;

// Log-like lines: a few dozen random fragments, each followed by a number.
Bytes log_like(uint32_t seed) {
  std::vector<Bytes> fragments(48, Bytes(24));
  for (Bytes& f : fragments) {
    random::fill(f);
    for (uint8_t& c : f) c = static_cast<uint8_t>('a' + c % 26);
  }
  Bytes out;
  out.reserve(kChunk);
  uint32_t x = seed;
  while (out.size() < kChunk) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    const Bytes& f = fragments[x % fragments.size()];
    out.insert(out.end(), f.begin(), f.end());
    for (int i = 0; i < 6; ++i) out.push_back(static_cast<uint8_t>('0' + (x >> (4 * i)) % 10));
    out.push_back(x & 0x100 ? '\n' : ' ');
  }
  out.resize(kChunk);
  return out;
}

struct Chunk {
  Bytes data;
  Id16 id;
};

const std::vector<Chunk>& chunks(const keys::Keys& keys, bool compressible) {
  static std::vector<Chunk> sets[2];
  std::vector<Chunk>& set = sets[compressible];
  if (set.empty()) {
    for (uint32_t i = 0; i < kChunks; ++i) {
      Bytes data = compressible ? log_like(i + 1) : Bytes(kChunk);
      if (!compressible) random::fill(data);
      blake3::Digest d = blake3::keyed_hash(keys.blob_id_key(), data);
      Id16 id;
      std::copy_n(d.begin(), id.size(), id.begin());
      set.push_back({std::move(data), id});
    }
  }
  return set;
}

const keys::Keys& bench_keys() {
  static const keys::Keys k = keys::Keys::generate();
  return k;
}

// One pack of 32 chunks per iteration, the way a backup pass fills one.
void BM_PackBuilder(benchmark::State& state) {
  const keys::Keys& keys = bench_keys();
  const auto& set = chunks(keys, state.range(0) != 0);
  size_t stored = 0;
  for (auto _ : state) {
    pack::PackBuilder b(keys, pack::Tier::Hot, kChunks * kChunk);
    for (const Chunk& c : set) {
      auto frame = pack::maybe_compress(c.data, true);
      if (!b.add_prepared(c.id, pack::BlobKind::Data, c.data, frame)) state.SkipWithError("full");
    }
    pack::FinishedPack p = std::move(b).finish();
    stored = p.bytes.size();
    benchmark::DoNotOptimize(p.bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunks * kChunk));
  state.counters["pack/input"] = static_cast<double>(stored) / (kChunks * kChunk);
}

// The ceiling for compression: one context, level 1, the same chunks.
void BM_ZstdLevel1(benchmark::State& state) {
  const auto& set = chunks(bench_keys(), state.range(0) != 0);
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  Bytes out(ZSTD_compressBound(kChunk));
  for (auto _ : state) {
    for (const Chunk& c : set) {
      size_t n = ZSTD_compressCCtx(ctx, out.data(), out.size(), c.data.data(), c.data.size(), 1);
      benchmark::DoNotOptimize(n);
    }
  }
  ZSTD_freeCCtx(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunks * kChunk));
}

// Reading the same packs back: the table, then every record.
void BM_OpenPack(benchmark::State& state) {
  const keys::Keys& keys = bench_keys();
  pack::PackBuilder b(keys, pack::Tier::Hot, kChunks * kChunk);
  for (const Chunk& c : chunks(keys, state.range(0) != 0)) {
    if (!b.add_prepared(c.id, pack::BlobKind::Data, c.data, pack::maybe_compress(c.data, true)))
      state.SkipWithError("full");
  }
  pack::FinishedPack p = std::move(b).finish();
  for (auto _ : state) {
    auto table = pack::read_table(keys, p.bytes);
    if (!table) state.SkipWithError("table");
    for (const pack::PackEntry& e : table->entries) {
      auto blob =
          pack::open_blob(keys, p.id, e.id, e.offset, ByteView(p.bytes).subspan(e.offset, e.len));
      if (!blob) state.SkipWithError("blob");
      benchmark::DoNotOptimize(blob);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunks * kChunk));
}

// The ceiling for a new pack's memory: a buffer of the size a builder
// reserves, written once. Where first touches of fresh pages are slow (as
// in virtual machines), this bounds building incompressible data.
void BM_FirstTouch(benchmark::State& state) {
  for (auto _ : state) {
    Bytes buf;
    buf.reserve(kChunks * kChunk + kChunks * kChunk / 8);
    buf.resize(kChunks * kChunk);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunks * kChunk));
}

BENCHMARK(BM_FirstTouch);
BENCHMARK(BM_RawAesGcm)->Arg(kChunk);
BENCHMARK(BM_ZstdLevel1)->ArgName("compressible")->Arg(1)->Arg(0);
BENCHMARK(BM_PackBuilder)->ArgName("compressible")->Arg(1)->Arg(0);
BENCHMARK(BM_OpenPack)->ArgName("compressible")->Arg(1)->Arg(0);

}  // namespace
