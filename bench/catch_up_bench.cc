// Catching up with storage, on the local-folder store under TMPDIR (default
// /tmp), read from the page cache:
//   - a computer with an empty index folding 100 segments of 65,536 entries
//     each (64 packs of 1,024 blobs), in entries per second; beside it, in
//     the same run, the machine's limits on the same work: the segments
//     opened and decoded from memory with no index, and the same packs added
//     to a fresh index with no storage;
//   - rebuild_index from 1,000 small packs, named by 10 segments, and again
//     from their entry tables when a segment does not open; beside it the
//     plain read of every pack's last 64 KiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/hex.h"
#include "base/random.h"
#include "core/index/segment_object.h"
#include "core/pack/pack.h"
#include "core/repo/repo.h"
#include "core/store/local.h"
#include "tests/support/temp_dir.h"
#include "tests/support/key_copy.h"

namespace {

namespace fs = std::filesystem;
using namespace ferrolune;

const repo::Check kGoOn = [] { return Result<void>(); };

using testing::copy_of;

struct Shared {
  testing::TempDir dir{"ferrolune-bench"};
  keys::Keys keys = keys::Keys::generate();
  std::shared_ptr<store::Store> store;
  platform::FakeClock clock;
  int opened = 0;

  Shared() {
    fs::create_directories(dir / "backup");
    store = store::local::open(dir / "backup", false);
    if (!repo::Repo::init(store, copy_of(keys), dir / "first", clock)) std::abort();
  }
  // A handle on a fresh state folder, opened before `setup` adds to storage.
  repo::Repo::Ref fresh() {
    auto r = repo::Repo::open_on(store, copy_of(keys), dir / ("c" + std::to_string(opened++)),
                                 std::string(32, 'b'), clock);
    if (!r) std::abort();
    return *r;
  }
  void put(const std::string& key, ByteView bytes) {
    control::Control control;
    if (!store->put(key, bytes, pack::Tier::Meta, control)) std::abort();
  }
};

// ---- 100 segments of 65,536 entries ----

constexpr size_t kSegments = 100;
constexpr size_t kPacksPerSegment = 64;
constexpr size_t kEntriesPerPack = 1024;
constexpr int64_t kEntries = int64_t{kSegments} * kPacksPerSegment * kEntriesPerPack;

struct Segments : Shared {
  std::vector<std::vector<index::SegmentPack>> segments;
  std::vector<Bytes> sealed;

  Segments() {
    for (size_t s = 0; s < kSegments; ++s) {
      std::vector<index::SegmentPack> packs;
      for (size_t p = 0; p < kPacksPerSegment; ++p) {
        index::SegmentPack pack{random::new_id(), pack::Tier::Hot, 1 << 20, {}};
        for (size_t e = 0; e < kEntriesPerPack; ++e) {
          pack.entries.push_back({random::new_id(), pack::BlobKind::Data,
                                  static_cast<uint32_t>(21 + e * 1000), 1000});
        }
        // Storage must list a pack for its entries to be taken; its bytes
        // are never read.
        put(store::pack_key(pack.tier, pack.id), Bytes(1));
        packs.push_back(std::move(pack));
      }
      sealed.push_back(index::seal_segment(keys, packs).value());
      segments.push_back(std::move(packs));
    }
  }
  void store_segments() {
    for (const Bytes& s : sealed) put(index::segment_key(random::new_name()), s);
  }
};

Segments& segments() {
  static Segments s;
  return s;
}

void BM_CatchUpWith100Segments(benchmark::State& state) {
  Segments& s = segments();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<store::ObjectInfo> listed = s.store->list(index::kSegmentPrefix).value();
    for (const auto& info : listed) (void)s.store->remove(info.key);
    repo::Repo::Ref r = s.fresh();
    s.store_segments();
    state.ResumeTiming();
    if (!r->catch_up_with(kGoOn)) state.SkipWithError("catching up failed");
    state.PauseTiming();
    if (r->index()->blob_count() < uint64_t(kEntries)) state.SkipWithError("entries missing");
    r.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CatchUpWith100Segments)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Limit: the same segments opened, decompressed and decoded from memory.
void BM_OpenSegmentsOnly(benchmark::State& state) {
  Segments& s = segments();
  for (auto _ : state) {
    for (const Bytes& sealed : s.sealed) {
      auto packs = index::open_segment(s.keys, sealed);
      if (!packs) state.SkipWithError("a segment did not open");
      benchmark::DoNotOptimize(packs);
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_OpenSegmentsOnly)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Limit: the same packs added to a fresh index and committed per segment,
// with no storage and no sealing.
void BM_IndexAddOnly(benchmark::State& state) {
  Segments& s = segments();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto index = index::Index::open(s.dir / ("plain" + std::to_string(round++))).value();
    state.ResumeTiming();
    for (const auto& packs : s.segments) {
      for (const index::SegmentPack& p : packs) (void)index->add_pack(p, false);
      if (!index->commit()) state.SkipWithError("commit failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_IndexAddOnly)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- rebuild_index from 1,000 packs ----

constexpr size_t kPacks = 1000;
constexpr size_t kBlobsPerPack = 16;

struct Packs : Shared {
  std::vector<fs::path> files;
  std::vector<uint64_t> sizes;

  Packs() {
    std::vector<index::SegmentPack> batch;
    for (size_t p = 0; p < kPacks; ++p) {
      pack::PackBuilder builder(keys, pack::Tier::Hot, 0);
      for (size_t b = 0; b < kBlobsPerPack; ++b) {
        Bytes blob(200);
        random::fill(blob);
        Id16 id = random::new_id();
        if (!builder.add_prepared(id, pack::BlobKind::Data, blob, std::nullopt)) std::abort();
      }
      pack::FinishedPack done = std::move(builder).finish();
      std::string key = store::pack_key(pack::Tier::Hot, done.id);
      put(key, done.bytes);
      files.push_back(dir / "backup" / key);
      sizes.push_back(done.bytes.size());
      batch.push_back({done.id, pack::Tier::Hot, done.bytes.size(), done.entries});
      if (batch.size() == kPacks / 10) {
        put(index::segment_key(random::new_name()), index::seal_segment(keys, batch).value());
        batch.clear();
      }
    }
  }
};

Packs& packs() {
  static Packs p;
  return p;
}

// Arg 0: every segment opens. Arg 1: one more that does not, so the pack
// tables are read as well.
void BM_RebuildIndexFrom1000Packs(benchmark::State& state) {
  Packs& p = packs();
  std::string bad = index::segment_key(random::new_name());
  if (state.range(0) == 1) p.put(bad, Bytes(100));
  repo::Repo::Ref r = p.fresh();
  for (auto _ : state) {
    auto side = std::make_unique<Result<repo::SideIndex>>(r->rebuild_index(kGoOn));
    if (!*side) state.SkipWithError("rebuild failed");
    if (*side && (*side)->index().pack_count() != kPacks) state.SkipWithError("packs missing");
    state.PauseTiming();
    side.reset();  // removing the side folder is not the rebuild's work
    state.ResumeTiming();
  }
  (void)p.store->remove(bad);
  state.SetItemsProcessed(state.iterations() * kPacks);
}
BENCHMARK(BM_RebuildIndexFrom1000Packs)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Limit of the pack-table path: every pack's last 64 KiB read by pread.
void BM_ReadTailsOnly(benchmark::State& state) {
  Packs& p = packs();
  Bytes buf(65'536);
  for (auto _ : state) {
    for (size_t i = 0; i < p.files.size(); ++i) {
      int fd = ::open(p.files[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::pread(fd, buf.data(), buf.size(), off_t(p.sizes[i] - buf.size())) <= 0) {
        state.SkipWithError("read failed");
      }
      if (fd >= 0) ::close(fd);
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kPacks);
}
BENCHMARK(BM_ReadTailsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
