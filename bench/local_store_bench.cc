// Local-folder store: put and get of 16 MiB objects, beside a plain write and
// fsync of the same size in the same folder (the disk's own limit). The
// folder is made under TMPDIR (default /tmp); point it at the disk to judge.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/store/local.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ferrolune::Bytes;
using Folder = ferrolune::testing::TempDir;

constexpr size_t kSize = 16 << 20;

Bytes object() {
  Bytes b(kSize);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  return b;
}

void BM_LocalStorePut(benchmark::State& state) {
  Folder folder;
  ferrolune::store::local::LocalStore store(folder.path());
  ferrolune::control::Control control;
  Bytes data = object();
  for (auto _ : state) {
    if (!store.put("packs/hot/ab/object", data, ferrolune::pack::Tier::Hot, control)) {
      state.SkipWithError("put failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_LocalStorePut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocalStoreGet(benchmark::State& state) {
  Folder folder;
  ferrolune::store::local::LocalStore store(folder.path());
  ferrolune::control::Control control;
  if (!store.put("packs/hot/ab/object", object(), ferrolune::pack::Tier::Hot, control)) std::abort();
  for (auto _ : state) {
    auto got = store.get("packs/hot/ab/object");
    if (!got || got->size() != kSize) {
      state.SkipWithError("get failed");
      break;
    }
    benchmark::DoNotOptimize(got->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_LocalStoreGet)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: one write of the whole buffer and an fsync, nothing else.
void BM_PlainWriteFsync(benchmark::State& state) {
  Folder folder;
  Bytes data = object();
  fs::path file = folder.path() / "plain";
  for (auto _ : state) {
    int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
              ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_PlainWriteFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
