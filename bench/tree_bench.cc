// Encoding and decoding of one large folder's tree: 10,000 nodes, mostly
// files of a few chunks, with some folders, links and extended attributes,
// as a backup pass writes and a restore reads them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "base/random.h"
#include "core/repo/tree.h"

namespace {

using namespace ferrolune;

constexpr size_t kNodes = 10'000;

tree::Node make_node(size_t i) {
  tree::Node n;
  n.name = fmt::format("document-{:05}.txt", i);
  n.mode = 0100644;
  n.mtime = 1'700'000'000'000'000'000 + static_cast<int64_t>(i) * 1'000'003;
  n.ctime = n.mtime + 17;
  n.file_id = 12'000'000 + i;
  if (i % 20 == 0) {
    n.kind = tree::Folder{random::new_id(), i};
    n.mode = 040755;
  } else if (i % 50 == 1) {
    n.kind = tree::Link{fmt::format("../elsewhere/target-{}", i)};
    n.mode = 0120755;
  } else {
    tree::File f;
    for (size_t c = 0; c < 1 + i % 4; ++c) f.chunks.push_back({random::new_id(), 1u << 20});
    n.size = f.chunks.size() << 20;
    n.kind = std::move(f);
  }
  if (i % 10 == 0) n.xattrs.push_back({"com.apple.FinderInfo", std::string(32, '\1')});
  return n;
}

std::vector<tree::Node> make_listing() {
  std::vector<tree::Node> nodes;
  for (size_t i = 0; i < kNodes; ++i) nodes.push_back(make_node(i));
  tree::sort_by_name(nodes);
  return nodes;
}

void count(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kNodes),
                                                 benchmark::Counter::kIsRate);
}

void BM_EncodeTree(benchmark::State& state) {
  auto nodes = make_listing();
  size_t size = 0;
  for (auto _ : state) {
    Bytes out;  // a fresh buffer, as each folder of a pass gets
    tree::encode(nodes, out);
    benchmark::DoNotOptimize(out.data());
    size = out.size();
  }
  count(state, size);
}
BENCHMARK(BM_EncodeTree);

void BM_DecodeTree(benchmark::State& state) {
  Bytes in;
  tree::encode(make_listing(), in);
  for (auto _ : state) {
    auto t = tree::read_tree(in);
    if (!t) std::abort();
    benchmark::DoNotOptimize(t->nodes.data());
  }
  count(state, in.size());
}
BENCHMARK(BM_DecodeTree);

}  // namespace
