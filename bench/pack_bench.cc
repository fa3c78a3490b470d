// Pack building throughput on one thread (compress at level 1 where it
// pays, seal in place, finish) over 1 MiB chunks that compress well and that
// do not compress at all, beside the machine's own single-thread zstd -1 and
// AES-256-GCM on the same chunks, measured in the same iterations.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <chrono>
#include <utility>
#include <vector>

#include "base/random.h"
#include "bench/raw_aes_gcm.h"
#include "core/crypto/blake3.h"
#include "core/pack/pack.h"
#include "core/pack/pack_buffers.h"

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

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The limit for building: zstd level 1 alone and AES-256-GCM alone over the
// same chunks, the way a pack uses them (compress into a kept buffer, seal
// into a buffer whose pages are in place). Gives the seconds of each.
struct Limit {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  Bytes frame = Bytes(ZSTD_compressBound(kChunk));
  Bytes sealed = Bytes(kChunks * kChunk);
  RawAesGcm aes;

  ~Limit() { ZSTD_freeCCtx(ctx); }
  std::pair<double, double> measure(const std::vector<Chunk>& set) {
    auto start = Clock::now();
    for (const Chunk& c : set) {
      size_t n =
          ZSTD_compressCCtx(ctx, frame.data(), frame.size(), c.data.data(), c.data.size(), 1);
      benchmark::DoNotOptimize(n);
    }
    double zstd = seconds_since(start);
    start = Clock::now();
    for (size_t i = 0; i < set.size(); ++i) {
      benchmark::DoNotOptimize(aes.seal(set[i].data, sealed.data() + i * kChunk));
    }
    return {zstd, seconds_since(start)};
  }
};

// One pack of 32 chunks per iteration, the way a backup pass fills one,
// with its buffer going back to the spares as an uploader would give it.
// Each iteration also measures the limit over the same chunks, so that a
// busy machine slows both alike: `limit` is 1/(1/zstd + 1/aes) in bytes per
// second and `of_limit` the builder's share of it.
void BM_PackBuilder(benchmark::State& state) {
  const keys::Keys& keys = bench_keys();
  const auto& set = chunks(keys, state.range(0) != 0);
  pack::PackBuffers spares(2);
  Limit limit;
  double building = 0, zstd = 0, aes = 0;
  size_t stored = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    pack::PackBuilder b(keys, pack::Tier::Hot, kChunks * kChunk, spares.take());
    for (const Chunk& c : set) {
      auto frame = pack::maybe_compress(c.data, true);
      if (!b.add_prepared(c.id, pack::BlobKind::Data, c.data, frame)) state.SkipWithError("full");
    }
    pack::FinishedPack p = std::move(b).finish();
    benchmark::DoNotOptimize(p.bytes.data());
    stored = p.bytes.size();
    spares.give_back(std::move(p.bytes));
    double took = seconds_since(start);
    state.SetIterationTime(took);
    building += took;
    auto [z, a] = limit.measure(set);
    zstd += z;
    aes += a;
  }
  double bytes = static_cast<double>(state.iterations() * kChunks * kChunk);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["pack/input"] = static_cast<double>(stored) / (kChunks * kChunk);
  // Rates in the same units as bytes_per_second.
  auto rate = [](double v) {
    return benchmark::Counter(v, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
  };
  state.counters["zstd"] = rate(bytes / zstd);
  state.counters["aes"] = rate(bytes / aes);
  state.counters["limit"] = rate(bytes / (zstd + aes));
  state.counters["of_limit"] = (zstd + aes) / building;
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
BENCHMARK(BM_PackBuilder)->ArgName("compressible")->Arg(1)->Arg(0)->UseManualTime();
BENCHMARK(BM_OpenPack)->ArgName("compressible")->Arg(1)->Arg(0);

}  // namespace
