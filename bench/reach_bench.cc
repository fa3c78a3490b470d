// The reachability walk over 10^6 distinct chunks in 10^4 trees (100 chunks
// each), trees served from memory and chunks looked up in a merged local
// index of 10^6 blobs; counted in chunk keys per second.
//
// The machine's own limits, measured in the same run: the 10^6 index
// lookups alone, and sorting 10^6 keys in memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/index/index.h"
#include "core/repo/reach.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ferrolune;

constexpr uint64_t kChunks = 1'000'000;
constexpr uint64_t kTrees = 10'000;
constexpr uint64_t kPerTree = kChunks / kTrees;

Id16 id_of(std::mt19937_64& rng) {
  Id16 id;
  store_le64(id.data(), rng());
  store_le64(id.data() + 8, rng());
  return id;
}

struct Fixture {
  testing::TempDir dir{"reach-bench"};
  std::shared_ptr<index::Index> index;
  std::vector<Id16> chunks;
  std::vector<Id16> tree_ids;
  std::unordered_map<Id16, tree::Tree, IdHash> trees;
  Id16 root{};
  Fixture() {
    std::mt19937_64 rng(7);
    index = index::Index::open(dir.path() / "index").value();
    index::SegmentPack pack{id_of(rng), pack::Tier::Hot, 0, {}};
    for (uint64_t n = 0; n < kChunks; ++n) {
      chunks.push_back(id_of(rng));
      pack.entries.push_back({chunks.back(), pack::BlobKind::Data, static_cast<uint32_t>(n), 1});
    }
    if (!index->add_pack(pack, false) || !index->commit() || !index->merge()) std::abort();
    tree::Tree top;
    for (uint64_t t = 0; t < kTrees; ++t) {
      tree::File file;
      for (uint64_t c = 0; c < kPerTree; ++c) file.chunks.push_back({chunks[t * kPerTree + c], 1});
      tree::Tree leaf;
      leaf.nodes.push_back({.name = "f", .kind = file, .size = kPerTree, .xattrs = {}});
      tree_ids.push_back(id_of(rng));
      trees.emplace(tree_ids.back(), std::move(leaf));
      top.nodes.push_back({.name = "d", .kind = tree::Folder{tree_ids.back(), 1}, .xattrs = {}});
    }
    root = id_of(rng);
    trees.emplace(root, std::move(top));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Walk(benchmark::State& state) {
  Fixture& f = fixture();
  reach::TreeSource load = [&](const Id16& id) -> Result<tree::Tree> {
    return f.trees.at(id);
  };
  repo::Snapshot s;
  s.roots = {repo::Root{"/", f.root, std::nullopt}};
  control::Control control;
  // A claim kept at each tree, as the prune's is.
  const reach::KeepFresh keep_fresh = [] {};
  for (auto _ : state) {
    auto marks = reach::detail::walk(load, *f.index, {}, std::span(&s, 1), false, 0, control,
                                     keep_fresh);
    if (!marks || marks->live.size() != kChunks) std::abort();
    benchmark::DoNotOptimize(marks->live.data());
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

void BM_LookupsAlone(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    size_t found = 0;
    for (const Id16& id : f.chunks) found += f.index->get(id).has_value();
    if (found != kChunks) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_LookupsAlone)->Unit(benchmark::kMillisecond);

void BM_SortKeysAlone(benchmark::State& state) {
  std::mt19937_64 rng(3);
  std::vector<uint64_t> keys(kChunks);
  for (auto& k : keys) k = rng();
  for (auto _ : state) {
    std::vector<uint64_t> copy = keys;
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_SortKeysAlone)->Unit(benchmark::kMillisecond);

}  // namespace
