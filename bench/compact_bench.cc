// Compact encoding and decoding of an index segment's content: 10^5 pack
// entries spread over packs of 1000 entries, as a large backup pass writes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "base/random.h"
#include "core/index/segment_pack.h"

namespace {

using namespace ferrolune;

// Times index::encode_segment and index::decode_segment on input of the same shape from
// make_segment, built outside the timed loops. Ids are random, but the layout of offsets and
// lengths is the same in every pack and run.
constexpr size_t kEntries = 100'000;
constexpr size_t kPerPack = 1000;

std::vector<index::SegmentPack> make_segment() {
  std::vector<index::SegmentPack> packs;
  for (size_t p = 0; p < kEntries / kPerPack; ++p) {
    index::SegmentPack pack{random::new_id(), pack::Tier::Hot, 64 << 20, {}};
    uint32_t offset = 21;
    for (size_t i = 0; i < kPerPack; ++i) {
      // Lengths vary from entry to entry: i = 0 gives 17, i = 1 gives 7936, and i = 133 wraps past
      // 1 MiB to 4668. A thousand of them stay near 1 GiB at most, so offset fits 32 bits.
      uint32_t len = 17 + static_cast<uint32_t>(i * 7919 % (1 << 20));
      pack.entries.push_back({random::new_id(), pack::BlobKind::Data, offset, len});
      offset += len;
    }
    // The entries lie end to end, so the final offset is the pack's size.
    pack.size = offset;
    packs.push_back(std::move(pack));
  }
  return packs;
}

void BM_EncodeSegment(benchmark::State& state) {
  auto packs = make_segment();
  Bytes out;
  for (auto _ : state) {
    out.clear();
    index::encode_segment(packs, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.counters["entries/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kEntries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeSegment);

void BM_DecodeSegment(benchmark::State& state) {
  Bytes in;
  index::encode_segment(make_segment(), in);
  for (auto _ : state) {
    compact::Reader r(in);
    // The pack count comes first in the encoding and is read before the packs. Reading moves the
    // reader on, so each pass makes a new one.
    auto packs = index::decode_segment(r, r.count().value());
    if (!packs) std::abort();
    benchmark::DoNotOptimize(packs->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["entries/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kEntries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeSegment);

}  // namespace
