// The integrity check reading every pack (sample 1.0) of a backup of 1 GiB
// on the local-folder store: 64 hot packs of 16 random 1 MiB chunks each,
// one index segment per pack, one snapshot. Counted in pack bytes per
// second.
//
// The limit, measured in the same run: reading the same pack files whole
// from the store's folder, with nothing else done to them. Both read from
// the page cache after the first pass.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/hex.h"
#include "base/random.h"
#include "core/pack/pack.h"
#include "core/repo/repo.h"
#include "core/store/local.h"
#include "core/upkeep/check.h"
#include "platform/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/key_copy.h"

namespace {

namespace fs = std::filesystem;
using namespace ferrolune;

// Builds one backup in a temporary folder and times two ways of going over its packs. The Backup
// constructor writes packs, index segments and snapshot through the repo, while put notes each
// pack's path and size. BM_FullCheck then runs the check through the same repo, and
// BM_ReadPacksLimit reads the noted paths directly. Both share the one object from backup() and
// divide the same byte total by their time, so their rates compare directly.
constexpr size_t kPacks = 64;
constexpr size_t kChunksPerPack = 16;
constexpr size_t kChunk = 1 << 20;

// Members are destroyed in reverse order, so the repo handle is released before dir. The keys kept
// here make the ids and seal the packs, so they must match the copy given to init.
struct Backup {
  testing::TempDir dir{"ferrolune-check-bench"};
  keys::Keys keys = keys::Keys::generate();
  std::shared_ptr<repo::Repo> repo;
  std::vector<fs::path> pack_files;
  int64_t bytes = 0;

  Backup() {
    fs::create_directories(dir / "backup");
    auto store = store::local::open(dir / "backup", false);
    auto r = repo::Repo::init(
        store, testing::copy_of(keys), dir / "state");
    if (!r) std::abort();
    repo = *r;
    std::mt19937_64 rng(11);
    Bytes chunk(kChunk);
    std::vector<tree::Node> files;
    for (size_t p = 0; p < kPacks; ++p) {
      pack::PackBuilder builder(keys, pack::Tier::Hot, kChunksPerPack * kChunk);
      tree::File file;
      for (size_t c = 0; c < kChunksPerPack; ++c) {
        // Fills eight bytes at a time; kChunk is a multiple of 8, so the last write ends exactly
        // at the chunk's end.
        for (size_t at = 0; at < kChunk; at += 8) {
          const uint64_t v = rng();
          std::memcpy(chunk.data() + at, &v, 8);
        }
        const Id16 id = tree::tree_id(keys, chunk);
        if (!builder.add_prepared(id, pack::BlobKind::Data, chunk, std::nullopt)) std::abort();
        file.chunks.push_back({id, static_cast<uint32_t>(kChunk)});
      }
      files.push_back({.name = "file-" + std::to_string(p), .kind = std::move(file),
                       .mode = 0100644, .size = kChunksPerPack * kChunk, .xattrs = {}});
      put(std::move(builder).finish());
    }
    // Files were pushed in numeric order, which is not the byte order of their names: "file-10"
    // sorts before "file-2". The root id is taken from the encoded bytes, so the order must be
    // settled before encoding.
    tree::sort_by_name(files);
    Bytes encoded;
    tree::encode(files, encoded);
    const Id16 root = tree::tree_id(keys, encoded);
    pack::PackBuilder meta(keys, pack::Tier::Meta, 0);
    if (!meta.add_prepared(root, pack::BlobKind::Tree, encoded, std::nullopt)) std::abort();
    put(std::move(meta).finish());
    repo::Snapshot s;
    s.id = random::new_name();
    s.seq = 1;
    s.time_unix = 1'700'000'000;
    s.host = "bench";
    s.install = repo->computer_id();
    s.roots = {{"/home/bench", root, std::nullopt}};
    s.tool = "bench";
    // Saved last, when the packs and segments its root depends on are already in the store.
    if (!repo->save_named(s)) std::abort();
  }

  // Stores the pack before the segment that lists it, so the index never names a pack that is not
  // there yet. The tree pack comes through here too and counts in bytes.
  void put(pack::FinishedPack done) {
    control::Control control;
    const std::string key = store::pack_key(done.tier, done.id);
    if (!repo->store()->put(key, done.bytes, done.tier, control)) std::abort();
    index::SegmentPack record{done.id, done.tier, done.bytes.size(), done.entries};
    if (!repo->write_segment(std::span(&record, 1))) std::abort();
    pack_files.push_back(dir / "backup" / key);
    bytes += static_cast<int64_t>(done.bytes.size());
  }
};

// Built on the first call, which both benchmarks make before their timed loop, so the setup is not
// measured.
Backup& backup() {
  static Backup b;
  return b;
}

void BM_FullCheck(benchmark::State& state) {
  Backup& b = backup();
  for (auto _ : state) {
    control::Control control;
    auto report = check::check(*b.repo, control, 1.0);
    // 64 hot packs plus the one tree pack make 65; a check that read fewer would look faster than
    // it is.
    if (!report || check::has_problems(*report) || report->packs_read != kPacks + 1) {
      state.SkipWithError(report ? "the check found problems" : report.error().full().c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * b.bytes);
}

// The limit: the pack files read whole, plainly.
void BM_ReadPacksLimit(benchmark::State& state) {
  Backup& b = backup();
  for (auto _ : state) {
    for (const fs::path& file : b.pack_files) {
      auto bytes = platform::read_file(file, store::kMaxObject);
      if (!bytes) {
        state.SkipWithError(bytes.error().full().c_str());
        // Returns because a break would leave only the inner loop over the files.
        return;
      }
      benchmark::DoNotOptimize(bytes->data());
    }
  }
  state.SetBytesProcessed(state.iterations() * b.bytes);
}

BENCHMARK(BM_ReadPacksLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FullCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
