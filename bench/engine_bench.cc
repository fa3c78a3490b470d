// The backup engine's hot path, each figure beside its limit measured in the
// same run:
//   BM_Chunker   cut points over 1 GiB in memory on one core, beside a plain
//                copy of the same bytes (the memory's own pace; target 0.4);
//   BM_Pipeline  chunk, hash, compress, seal and pack 1 GiB of mixed data
//                through the pass state on 1 and 4 threads, beside the sum
//                of those kernels' own costs over the same chunks on the same
//                number of threads (`of_kernels` is kernels / pipeline);
//   BM_Listing   listing and status of a tree of 100,000 files, beside
//                `find -printf` over the same tree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include "base/random.h"
#include "core/backup/chunker.h"
#include "core/backup/listing.h"
#include "core/backup/run.h"
#include "core/pack/zstd_codec.h"
#include "core/store/local.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ferrolune;
using Clock = std::chrono::steady_clock;
namespace chunker = backup::chunker;

constexpr size_t kGiB = size_t{1} << 30;
constexpr size_t kFile = size_t{8} << 20;  // the mixed data comes as 8 MiB files

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// This thread's processor time: on a busy machine the wall clock also
// counts the time other programs held the core.
double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

benchmark::Counter rate(double v) {
  return benchmark::Counter(v, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

uint64_t xorshift(uint64_t& x) {
  x ^= x << 13, x ^= x >> 7, x ^= x << 17;
  return x;
}

void fill_random(uint8_t* p, size_t n, uint64_t seed) {
  uint64_t x = seed | 1;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = xorshift(x);
    std::memcpy(p + i, &v, 8);
  }
}

// Text-like bytes: words from a small vocabulary with numbers, as in logs
// and source, which zstd -1 shrinks to about a third.
void fill_text(uint8_t* p, size_t n, uint64_t seed) {
  static const char* words[] = {"error", "request", "user", "value", "return", "const",
                                "static", "include", "the", "for", "while", "index",
                                "buffer", "size", "path", "folder"};
  uint64_t x = seed | 1;
  size_t i = 0;
  while (i < n) {
    uint64_t v = xorshift(x);
    const char* w = words[v % 16];
    for (; *w && i < n; ++w) p[i++] = static_cast<uint8_t>(*w);
    for (int d = 0; d < 4 && i < n; ++d) p[i++] = static_cast<uint8_t>('0' + (v >> (8 + 4 * d)) % 10);
    if (i < n) p[i++] = (v >> 40) % 8 == 0 ? '\n' : ' ';
  }
}

// 1 GiB of 8 MiB files, text and random in turn; text files are compressed
// (their names would say so), random ones are not.
struct Mixed {
  Mixed() : bytes(kGiB) {
    for (size_t f = 0; f < files(); ++f) {
      (compress(f) ? fill_text : fill_random)(bytes.data() + f * kFile, kFile, f + 1);
    }
  }
  size_t files() const { return bytes.size() / kFile; }
  static bool compress(size_t f) { return f % 2 == 0; }
  ByteView file(size_t f) const { return ByteView(bytes).subspan(f * kFile, kFile); }
  Bytes bytes;
};

const Mixed& mixed() {
  static const Mixed m;
  return m;
}

// Reads from memory the way the chunker reads a file.
struct MemoryReader {
  ByteView data;
  size_t at = 0;
  Result<size_t> operator()(uint8_t* into, size_t max) {
    size_t n = std::min(max, data.size() - at);
    if (n) std::memcpy(into, data.data() + at, n);
    at += n;
    return n;
  }
};

std::span<uint8_t> buffer() {
  thread_local std::unique_ptr<uint8_t[]> b = std::make_unique<uint8_t[]>(chunker::kBuffer);
  return {b.get(), chunker::kBuffer};
}

const keys::GearTable& gear() {
  static const std::unique_ptr<keys::GearTable> g = keys::Keys::generate().gear_table();
  return *g;
}

// The middle one of `v`.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Three ways over the same bytes, taken in turn over 64 MiB files so that
// other programs on a busy machine slow them alike, each by this thread's
// processor time: `chunker` reads a file through the chunker's own buffer
// as a file is read (one copy of every byte into it), `scan` looks for the
// same cut points over the bytes where they lie, and `memcpy` copies the
// bytes once. `of_memcpy` and `scan_of_memcpy` are the medians over the
// files of the first two's pace over the last's.
void BM_Chunker(benchmark::State& state) {
  constexpr size_t kFile = size_t{64} << 20;
  Bytes data(kGiB);
  fill_random(data.data(), data.size(), 7);
  Bytes copy(kGiB);
  double chunking = 0, scanning = 0, copying = 0;
  std::vector<double> of_memcpy, scan_of_memcpy;
  size_t chunks = 0;
  for (auto _ : state) {
    chunks = 0;
    for (size_t at = 0; at < data.size(); at += kFile) {
      const ByteView file = ByteView(data).subspan(at, kFile);
      double cpu = thread_seconds();
      size_t streamed = 0;
      Result<void> r = chunker::split(buffer(), gear(), MemoryReader{file},
                                      [&](ByteView) -> Result<void> {
                                        ++streamed;
                                        return {};
                                      });
      if (!r) state.SkipWithError("split failed");
      const double chunk_s = thread_seconds() - cpu;
      cpu = thread_seconds();
      size_t cut = 0;
      for (size_t i = 0; i < file.size(); ++cut) {
        i += chunker::cut(file.data() + i, file.size() - i, gear());
      }
      const double scan_s = thread_seconds() - cpu;
      if (cut != streamed) state.SkipWithError("scan and stream disagree");
      cpu = thread_seconds();
      std::memcpy(copy.data() + at, file.data(), file.size());
      benchmark::DoNotOptimize(copy.data());
      const double copy_s = thread_seconds() - cpu;
      chunking += chunk_s, scanning += scan_s, copying += copy_s;
      of_memcpy.push_back(copy_s / chunk_s);
      scan_of_memcpy.push_back(copy_s / scan_s);
      chunks += streamed;
    }
  }
  const double bytes = double(state.iterations()) * double(kGiB);
  state.counters["chunker"] = rate(bytes / chunking);
  state.counters["scan"] = rate(bytes / scanning);
  state.counters["memcpy"] = rate(bytes / copying);
  state.counters["of_memcpy"] = median(of_memcpy);
  state.counters["scan_of_memcpy"] = median(scan_of_memcpy);
  state.counters["chunks"] = double(chunks);
}

// A handle on a fresh backup in a local folder.
struct Backup {
  Backup() {
    std::filesystem::create_directory(dir / "backup");
    auto store = store::local::open(dir / "backup", false);
    repo = repo::Repo::init(store, keys::Keys::generate(), dir / "state").value();
  }
  testing::TempDir dir;
  repo::Repo::Ref repo;
};

// What each kernel costs over one thread's share of the files.
struct KernelSeconds {
  double cut = 0, hash = 0, compress = 0, seal = 0;
  double sum() const { return cut + hash + compress + seal; }
};

KernelSeconds kernels_over(const keys::Keys& keys, const std::vector<size_t>& files,
                           pack::PackBuffers& spares) {
  const Mixed& m = mixed();
  KernelSeconds k;
  std::optional<pack::PackBuilder> builder;
  std::vector<ByteView> chunks;
  for (size_t f : files) {
    chunks.clear();
    auto start = Clock::now();
    (void)chunker::split(buffer(), gear(), MemoryReader{m.file(f)}, [&](ByteView c) -> Result<void> {
      chunks.push_back(c);  // the views die with the buffer's next refill
      return {};
    });
    k.cut += seconds_since(start);
    // The cuts again, on the file itself this time, for the other kernels.
    size_t at = 0;
    for (ByteView& c : chunks) {
      c = m.file(f).subspan(at, c.size());
      at += c.size();
    }
    for (ByteView c : chunks) {
      start = Clock::now();
      Id16 id = tree::tree_id(keys, c);
      auto t1 = Clock::now();
      std::optional<Bytes> frame = pack::maybe_compress(c, Mixed::compress(f));
      auto t2 = Clock::now();
      if (!builder) builder.emplace(keys, pack::Tier::Hot, 16'777'216, spares.take());
      std::optional<ByteView> payload;
      if (frame) payload = ByteView(*frame);
      (void)builder->add_prepared(id, pack::BlobKind::Data, c, payload);
      if (builder->size() >= 16'777'216) {
        pack::FinishedPack p = std::move(*builder).finish();
        builder.reset();
        spares.give_back(std::move(p.bytes));
      }
      auto t3 = Clock::now();
      k.hash += std::chrono::duration<double>(t1 - start).count();
      k.compress += std::chrono::duration<double>(t2 - t1).count();
      k.seal += std::chrono::duration<double>(t3 - t2).count();
    }
  }
  return k;
}

std::vector<std::vector<size_t>> shares(size_t threads) {
  std::vector<std::vector<size_t>> out(threads);
  for (size_t f = 0; f < mixed().files(); ++f) out[f % threads].push_back(f);
  return out;
}

// One pass's worth of storing: workers chunk, hash and add every chunk to
// the hot slot; one drainer takes finished packs and gives their buffers
// back, as an uploader does once a pack is stored.
double pipeline_once(Backup& b, size_t threads) {
  const Mixed& m = mixed();
  backup::BackupConfig config({}, "bench", excludes::Excludes(b.dir / "home", {}, {}, {}));
  config.uploaders = 1;
  control::Control control;
  backup::Progress progress;
  auto [tx, rx] = backup::Uploads::make(1);
  backup::Uploads::Sender stop = tx;
  backup::Run run(*b.repo, config, control, progress, std::move(tx), {});
  std::thread drainer([&run, rx = std::move(rx)]() mutable {
    while (auto message = rx.receive()) {
      if (!*message) return;
      run.give_back(std::move((*message)->bytes));
    }
  });
  auto start = Clock::now();
  std::vector<std::thread> workers;
  for (const std::vector<size_t>& share : shares(threads)) {
    workers.emplace_back([&, share] {
      for (size_t f : share) {
        std::vector<tree::ChunkRef> refs;
        Result<void> r = chunker::split(
            buffer(), b.repo->gear_table(), MemoryReader{m.file(f)},
            [&](ByteView c) -> Result<void> {
              Id16 id = tree::tree_id(b.repo->keys(), c);
              FL_CHECK(run.add_chunk(run.hot, id, pack::BlobKind::Data, c, Mixed::compress(f)));
              refs.push_back({id, uint32_t(c.size())});
              // What the pass does after each chunk.
              if (run.failed()) return fail("upload failed");
              FL_CHECK(control.checkpoint());
              run.keep_lease();
              return {};
            });
        if (!r) std::abort();
      }
    });
  }
  for (std::thread& w : workers) w.join();
  if (!run.finish_slot(run.hot)) std::abort();
  const double took = seconds_since(start);
  (void)stop.send(std::nullopt);
  drainer.join();
  return took;
}

void BM_Pipeline(benchmark::State& state) {
  const size_t threads = size_t(state.range(0));
  mixed();
  Backup b;
  pack::PackBuffers spares(threads + 1);
  double pipeline = 0, kernels = 0;
  KernelSeconds parts;
  for (auto _ : state) {
    pipeline += pipeline_once(b, threads);
    // The kernels alone on as many threads, each over the same share; the
    // slowest thread's sum is the time the work cannot beat.
    std::vector<KernelSeconds> each(threads);
    std::vector<std::thread> runners;
    auto lists = shares(threads);
    for (size_t t = 0; t < threads; ++t) {
      runners.emplace_back([&, t] {
        pack::PackBuffers own(2);
        each[t] = kernels_over(b.repo->keys(), lists[t], own);
      });
    }
    for (std::thread& r : runners) r.join();
    double slowest = 0;
    for (const KernelSeconds& k : each) slowest = std::max(slowest, k.sum());
    kernels += slowest;
    parts = each[0];
  }
  const double bytes = double(state.iterations()) * double(kGiB);
  state.counters["pipeline"] = rate(bytes / pipeline);
  state.counters["kernels"] = rate(bytes / kernels);
  state.counters["of_kernels"] = kernels / pipeline;
  const double share = double(kGiB) / double(threads);
  state.counters["cut"] = rate(share / parts.cut);
  state.counters["hash"] = rate(share / parts.hash);
  state.counters["compress"] = rate(share / parts.compress);
  state.counters["seal"] = rate(share / parts.seal);
}

// 100 folders of 1,000 empty files.
struct Tree {
  Tree() {
    for (int d = 0; d < 100; ++d) {
      auto folder = dir / "tree" / ("d" + std::to_string(d));
      std::filesystem::create_directories(folder);
      for (int f = 0; f < 1000; ++f) std::ofstream(folder / ("f" + std::to_string(f)));
    }
  }
  testing::TempDir dir;
};

size_t list_tree(const std::filesystem::path& folder) {
  size_t n = 0;
  auto entries = listing::sys(folder);
  if (!entries) std::abort();
  for (const listing::Entry& e : *entries) {
    ++n;
    if (e && e->status && S_ISDIR(e->status->mode)) n += list_tree(folder / e->name);
  }
  return n;
}

void BM_Listing(benchmark::State& state) {
  Tree t;
  const auto root = t.dir / "tree";
  const std::string find =
      "find '" + root.string() + "' -printf '%s %i %D %T@ %C@ %m %y %p\\n' > /dev/null";
  double listing = 0, finding = 0;
  size_t entries = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    entries = list_tree(root);
    listing += seconds_since(start);
    start = Clock::now();
    if (std::system(find.c_str()) != 0) state.SkipWithError("find failed");
    finding += seconds_since(start);
  }
  const double n = double(state.iterations()) * double(entries);
  state.counters["entries"] = double(entries);
  state.counters["listing/s"] = n / listing;
  state.counters["find/s"] = n / finding;
  state.counters["of_find"] = finding / listing;
}

BENCHMARK(BM_Chunker)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline)->Arg(1)->Arg(4)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Listing)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
