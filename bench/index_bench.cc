// Local index: lookups in an index of 10^6 blobs held in the page cache (hits
// and misses, one and eight threads), the table search alone, and adding
// plus committing one merge's worth of blobs into that index.
//
// The machine's own limits, measured in the same run: dependent random reads
// of the mapped table and of a heap buffer of the same size (the cost of one
// probe that misses the caches, with and without the file mapping), and a
// plain std::lower_bound over the same ids sorted in memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "core/index/index.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ferrolune;
using index::Index;

constexpr size_t kBlobs = 1'000'000;
constexpr size_t kPerPack = 300;

Id16 random_id(std::mt19937_64& rng) {
  Id16 id;
  for (size_t i = 0; i < id.size(); i += 8) store_le64(id.data() + i, rng());
  return id;
}

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "index_bench: %s failed\n", what);
    std::abort();
  }
}

std::vector<index::SegmentPack> make_packs(std::mt19937_64& rng, size_t blobs, std::vector<Id16>* ids) {
  std::vector<index::SegmentPack> packs;
  for (size_t p = 0; p * kPerPack < blobs; ++p) {
    index::SegmentPack pack{random_id(rng), pack::Tier::Hot, 0, {}};
    for (size_t i = 0; i < kPerPack; ++i) {
      pack.entries.push_back({random_id(rng), pack::BlobKind::Data, static_cast<uint32_t>(i * 4096), 4000});
      if (ids) ids->push_back(pack.entries.back().id);
    }
    packs.push_back(std::move(pack));
  }
  return packs;
}

// One index of 10^6 blobs, merged into index.bin, shared by every benchmark.
struct Fixture {
  testing::TempDir dir{"index-bench"};  // outlives the index below
  std::filesystem::path root = dir.path();
  std::shared_ptr<Index> index;
  std::vector<Id16> hits;
  std::vector<Id16> misses;

  Fixture() {
    std::mt19937_64 rng(1);
    auto opened = Index::open(root / "base");
    check(opened.has_value(), "open");
    index = *opened;
    for (const auto& p : make_packs(rng, kBlobs, &hits)) check(index->add_pack(p, false).has_value(), "add");
    check(index->merge().has_value(), "merge");
    std::shuffle(hits.begin(), hits.end(), rng);
    for (size_t i = 0; i < kBlobs; ++i) misses.push_back(random_id(rng));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void lookups(benchmark::State& state, const std::vector<Id16>& ids, bool want_found) {
  const Index& index = *fixture().index;
  size_t i = static_cast<size_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    auto loc = index.get(ids[i++ % ids.size()]);
    if (loc.has_value() != want_found) std::abort();
    benchmark::DoNotOptimize(loc);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_LookupHit(benchmark::State& state) { lookups(state, fixture().hits, true); }
BENCHMARK(BM_LookupHit)->Threads(1)->Threads(8)->UseRealTime();

void BM_LookupMiss(benchmark::State& state) { lookups(state, fixture().misses, false); }
BENCHMARK(BM_LookupMiss)->Threads(1)->Threads(8)->UseRealTime();

// The search alone, without the locks and the delta's hash map.
void BM_FindInTableHit(benchmark::State& state) {
  auto table = index::map_table(fixture().root / "base" / index::kTableName);
  check(table && *table, "map");
  const auto& ids = fixture().hits;
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(index::find_in_table(table->bytes(), ids[i++ % ids.size()]));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FindInTableHit);

// The search of one bucket of the table's directory, as lookups make it,
// without the locks and the delta's hash map.
void BM_FindInBucketHit(benchmark::State& state) {
  auto table = index::map_table(fixture().root / "base" / index::kTableName);
  check(table && *table, "map");
  const auto directory = index::TableDirectory::of(table->bytes());
  const auto& ids = fixture().hits;
  size_t i = 0;
  for (auto _ : state) {
    const Id16& id = ids[i++ % ids.size()];
    auto bucket = directory.bucket(index::id_key(id.data()));
    benchmark::DoNotOptimize(index::find_in_span(table->bytes(), id, bucket));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FindInBucketHit);

// One step of a walk of random records where each read depends on the one
// before, as a search's probes do. The salt keeps the walk from settling
// into a short cycle that fits in the caches.
uint64_t next_record(ByteView bytes, uint64_t at, uint64_t& salt) {
  salt += 0x9e3779b97f4a7c15ULL;
  return (index::id_key(bytes.data() + at * index::kRecordSize) ^ salt) % (bytes.size() / index::kRecordSize);
}

// The machine's limit for one probe: a random read of the mapped table that
// depends on the read before it.
void BM_DependentReadOfTable(benchmark::State& state) {
  auto table = index::map_table(fixture().root / "base" / index::kTableName);
  check(table && *table, "map");
  uint64_t at = 0;
  uint64_t salt = 0;
  for (auto _ : state) {
    at = next_record(table->bytes(), at, salt);
    benchmark::DoNotOptimize(at);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DependentReadOfTable);

// The same walk over a copy of the table on the heap: memory latency
// without the file mapping's pages.
void BM_DependentReadOfBuffer(benchmark::State& state) {
  auto table = index::map_table(fixture().root / "base" / index::kTableName);
  check(table && *table, "map");
  const Bytes copy(table->bytes().begin(), table->bytes().end());
  uint64_t at = 0;
  uint64_t salt = 0;
  for (auto _ : state) {
    at = next_record(copy, at, salt);
    benchmark::DoNotOptimize(at);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DependentReadOfBuffer);

// A plain binary search over the same ids sorted in memory (16 bytes each,
// no locations), hits and misses in turn.
void BM_LowerBoundOfIds(benchmark::State& state) {
  std::vector<Id16> sorted = fixture().hits;
  auto less = [](const Id16& a, const Id16& b) { return compare_ids(a.data(), b.data()) < 0; };
  std::sort(sorted.begin(), sorted.end(), less);
  const auto& hits = fixture().hits;
  const auto& misses = fixture().misses;
  size_t i = 0;
  for (auto _ : state) {
    const Id16& id = (i & 1 ? misses : hits)[(i >> 1) % hits.size()];
    ++i;
    auto it = std::lower_bound(sorted.begin(), sorted.end(), id, less);
    benchmark::DoNotOptimize(it != sorted.end() && *it == id);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LowerBoundOfIds);

// Adding 65,536 blobs to the 10^6-blob index and committing, which merges
// them into a new index.bin of 1,065,536 records.
void BM_AddCommitMerge(benchmark::State& state) {
  Fixture& f = fixture();
  std::mt19937_64 rng(2);
  auto packs = make_packs(rng, index::kMergeEntries, nullptr);
  size_t added = packs.size() * kPerPack;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::path folder = f.root / "merge";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (auto name : {index::kTableName, index::kPacksName}) {
      std::filesystem::copy_file(f.root / "base" / name, folder / name);
    }
    auto opened = Index::open(folder);
    check(opened.has_value(), "open");
    state.ResumeTiming();
    for (const auto& p : packs) check((*opened)->add_pack(p, false).has_value(), "add");
    check((*opened)->commit().has_value(), "commit");
    state.PauseTiming();
    check(!std::filesystem::exists(folder / index::kDeltaName), "merging");
    opened->reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * added));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kBlobs + added) * index::kRecordSize));
}
BENCHMARK(BM_AddCommitMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
