// Reading blobs back: 1 GiB of 1 MiB file chunks spread over 64 hot packs on
// the local-folder store, read by load_blobs through the local index. Beside
// it, in the same run, the machine's limits on the same bytes: a plain
// parallel read of the same pack files into kept buffers, and the opening
// work alone (AES-256-GCM and the BLAKE3 content check of every record, from
// memory) on the same number of threads. The packs are written once, under
// TMPDIR (default /tmp), and read from the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for_each.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/random.h"
#include "base/state_names.h"
#include "core/crypto/blake3.h"
#include "core/index/index.h"
#include "core/pack/pack.h"
#include "core/repo/blobs.h"
#include "core/repo/pack_cache.h"
#include "core/repo/state_folder.h"
#include "core/store/local.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ferrolune;

constexpr size_t kPacks = 64;
constexpr size_t kChunksPerPack = 16;
constexpr size_t kChunk = 1 << 20;
constexpr int64_t kTotal = int64_t{kPacks} * kChunksPerPack * kChunk;

struct Backup {
  testing::TempDir dir{"ferrolune-bench"};
  keys::Keys keys = keys::Keys::generate();
  std::shared_ptr<store::Store> store;
  std::shared_ptr<index::Index> index;
  std::vector<Id16> blobs;
  std::vector<fs::path> files;
  std::vector<index::SegmentPack> packs;
  std::vector<Bytes> pack_bytes;  // for the opening-only limit
  std::atomic<bool> low_space{false};
  std::unique_ptr<repo::PackCache> cache;

  Backup() {
    fs::create_directories(dir / "backup");
    store = store::local::open(dir / "backup", false);
    if (!repo::make_private_folder(dir / "state" / names::kCache)) std::abort();
    index = index::Index::open(dir / "state").value();
    cache = std::make_unique<repo::PackCache>(dir / "state", low_space);
    control::Control control;
    Bytes chunk(kChunk);
    for (size_t p = 0; p < kPacks; ++p) {
      pack::PackBuilder b(keys, pack::Tier::Hot, kChunksPerPack * kChunk);
      for (size_t c = 0; c < kChunksPerPack; ++c) {
        random::fill(chunk);
        blake3::Digest d = blake3::keyed_hash(keys.blob_id_key(), chunk);
        Id16 id;
        std::copy_n(d.begin(), id.size(), id.begin());
        if (!b.add_prepared(id, pack::BlobKind::Data, chunk, std::nullopt)) std::abort();
        blobs.push_back(id);
      }
      pack::FinishedPack done = std::move(b).finish();
      std::string key = store::pack_key(pack::Tier::Hot, done.id);
      if (!store->put(key, done.bytes, pack::Tier::Hot, control)) std::abort();
      files.push_back(dir / "backup" / key);
      index::SegmentPack sp{done.id, pack::Tier::Hot, done.bytes.size(), done.entries};
      if (!index->add_pack(sp, false)) std::abort();
      packs.push_back(std::move(sp));
      pack_bytes.push_back(std::move(done.bytes));
    }
    if (!index->commit()) std::abort();
  }
};

Backup& backup() {
  static Backup b;
  return b;
}

void BM_LoadBlobs(benchmark::State& state) {
  Backup& b = backup();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                              static_cast<size_t>(state.range(0)));
  repo::BlobReader reader(b.keys, *b.store, *b.cache);
  repo::Retry retry{[](const Id16&) {}, [] { return Result<void>(); }};
  std::atomic<uint64_t> bytes{0};
  for (auto _ : state) {
    auto failures = reader.load_blobs(
        *b.index, b.blobs, [] { return Result<void>(); },
        [&](const Id16&, Buffer& content) { bytes += content.size(); }, retry);
    if (!failures || !failures->empty()) {
      state.SkipWithError("a blob did not read");
      break;
    }
  }
  if (bytes.load() != uint64_t(state.iterations()) * kTotal) state.SkipWithError("short read");
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_LoadBlobs)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit of the storage side: the same files read whole, in parallel,
// each thread into a buffer of its own kept between files.
void BM_PlainParallelRead(benchmark::State& state) {
  Backup& b = backup();
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::atomic<size_t> next{0};
    std::atomic<bool> bad{false};
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < n; ++t) {
      threads.emplace_back([&] {
        Bytes buf(kChunksPerPack * kChunk + (1 << 20));
        for (size_t i; (i = next++) < b.files.size();) {
          int fd = ::open(b.files[i].c_str(), O_RDONLY | O_CLOEXEC);
          ssize_t got = 0, n_read;
          while (fd >= 0 && (n_read = ::read(fd, buf.data() + got, buf.size() - got)) > 0) {
            got += n_read;
          }
          if (fd < 0 || got <= 0) bad = true;
          if (fd >= 0) ::close(fd);
          benchmark::DoNotOptimize(buf.data());
        }
      });
    }
    threads.clear();
    if (bad) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_PlainParallelRead)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit of the opening side: every record opened (decrypted and checked
// against its id) from packs already in memory, on the same threads.
void BM_OpenRecordsOnly(benchmark::State& state) {
  Backup& b = backup();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                              static_cast<size_t>(state.range(0)));
  std::vector<size_t> order(kPacks);
  for (size_t i = 0; i < kPacks; ++i) order[i] = i;
  for (auto _ : state) {
    std::atomic<bool> bad{false};
    tbb::parallel_for_each(order.begin(), order.end(), [&](size_t p) {
      for (const pack::PackEntry& e : b.packs[p].entries) {
        auto content = pack::open_blob(b.keys, b.packs[p].id, e.id, e.offset,
                                       ByteView(b.pack_bytes[p]).subspan(e.offset, e.len));
        if (!content) bad = true;
        benchmark::DoNotOptimize(content);
      }
    });
    if (bad) state.SkipWithError("a record did not open");
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_OpenRecordsOnly)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
