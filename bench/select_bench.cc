// Reading the index of a repository of 100,000 tracked files (files per
// second, in index versions 2 and 4), and how many questions "does this
// folder hold tracked files?" are answered per second once the index is
// cached, from one thread and from eight.
//
// The machine's own limit, measured in the same run: copying the index's
// bytes (memory bandwidth on the same buffer).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "core/select/gitindex.h"
#include "core/select/tracked.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ferrolune;
namespace fs = std::filesystem;

constexpr int kProjects = 100;
constexpr int kModules = 10;
constexpr int kFiles = 100;  // per module: 100 x 10 x 100 = 100,000 files

// One repository per index version, its index staged without files on disk.
struct Repo {
  testing::TempDir dir{"ferrolune-select-bench"};
  Bytes index;

  explicit Repo(int version) {
    std::string list;
    for (int p = 0; p < kProjects; ++p) {
      for (int m = 0; m < kModules; ++m) {
        for (int f = 0; f < kFiles; ++f) {
          list += fmt::format("100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\tproject-{:03}/src/module-{:02}/file-{:03}.rs\n",
                              p, m, f);
        }
      }
    }
    std::ofstream(dir / "list") << list;
    auto r = testing::shell(fmt::format(
        "cd '{}' && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git init -q && "
        "git update-index --index-info < list && git update-index --index-version {}",
        dir.path().string(), version));
    if (r.status != 0) throw std::runtime_error("git failed: " + r.out);
    std::ifstream in(dir / ".git/index", std::ios::binary);
    index.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

Repo& repo(int version) {
  static Repo v2(2);
  static Repo v4(4);
  return version == 4 ? v4 : v2;
}

void BM_ReadIndex(benchmark::State& state) {
  const Bytes& index = repo(static_cast<int>(state.range(0))).index;
  for (auto _ : state) {
    auto t = gitindex::tracked_folders_within(index, {}, gitindex::kMaxCost);
    if (!t) state.SkipWithError("the index did not read");
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations() * kProjects * kModules * kFiles);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(index.size()));
  state.counters["index_bytes"] = static_cast<double>(index.size());
}
BENCHMARK(BM_ReadIndex)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// The machine's limit for reading the index: copying its bytes.
void BM_CopyIndexBytes(benchmark::State& state) {
  const Bytes& index = repo(2).index;
  Bytes copy(index.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), index.data(), index.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(index.size()));
}
BENCHMARK(BM_CopyIndexBytes);

// Folders of the repository, tracked and not, asked in turn.
std::vector<fs::path> folders() {
  const fs::path top = repo(2).dir.path();
  std::vector<fs::path> out;
  for (int p = 0; p < kProjects; ++p) {
    out.push_back(top / fmt::format("project-{:03}/src/module-{:02}", p, p % kModules));
    out.push_back(top / fmt::format("project-{:03}/build", p));
  }
  return out;
}

void BM_HoldsTrackedFiles(benchmark::State& state) {
  static excludes::Indexes indexes;
  static const std::vector<fs::path> asked = folders();
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    benchmark::DoNotOptimize(indexes.holds_tracked_files(asked[i++ % asked.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HoldsTrackedFiles)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
