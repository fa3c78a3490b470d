// Judging every path of a generated tree of 100,000 files in 10,000 folders
// with the exclusion rules, as the walk asks them (paths per second, from
// one thread and from eight sharing one set of rules).
//
// The machine's own limit, measured in the same run: one lstat of every path,
// the least a walk does per entry.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/select/excludes.h"
#include "platform/folders.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ferrolune;
namespace fs = std::filesystem;

constexpr int kProjects = 100;
constexpr int kFolders = 100;  // per project: 100 x 100 = 10,000 folders
constexpr int kFiles = 10;     // per folder: 100,000 files

struct Folder {
  fs::path path;
  excludes::Names parent_names;
};

// Projects beside a package.json, whose folders include the usual
// dependency and build folders among plain source folders.
struct Tree {
  testing::TempDir dir{"ferrolune-excludes-bench"};
  std::vector<Folder> folders;
  std::vector<fs::path> files;

  Tree() {
    for (int p = 0; p < kProjects; ++p) {
      fs::path project = dir / fmt::format("project-{:03}", p);
      fs::create_directories(project);
      std::ofstream(project / "package.json") << "{}";
      std::vector<std::string> names = {"package.json"};
      for (int f = 0; f < kFolders; ++f) {
        std::string name = f == 0 ? "node_modules" : f == 1 ? "build" : f == 2 ? "__pycache__" : fmt::format("src-{:02}", f);
        names.push_back(name);
        fs::create_directories(project / name);
        for (int i = 0; i < kFiles; ++i) {
          fs::path file = project / name / fmt::format("file-{}.js", i);
          std::ofstream(file) << "x";
          files.push_back(file);
        }
      }
      excludes::Names parent(names.begin(), names.end());
      for (const std::string& name : names) {
        if (name != "package.json") folders.push_back({project / name, parent});
      }
    }
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

size_t paths() { return tree().folders.size() + tree().files.size(); }

// An iteration of each thread covers its share of the paths, and the library
// counts the iterations of all threads, so one thread's share per iteration
// gives the rate of all of them against the wall clock.
void count_paths(benchmark::State& state) {
  double share = static_cast<double>(paths()) / state.threads();
  double all = state.thread_index() == 0 ? share : 0.0;
  state.counters["paths_per_second"] = benchmark::Counter(all, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_JudgeEveryPath(benchmark::State& state) {
  static const excludes::Excludes rules(tree().dir.path(), {}, {}, {});
  const Tree& t = tree();
  size_t threads = static_cast<size_t>(state.threads());
  size_t me = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    for (size_t i = me; i < t.folders.size(); i += threads) {
      benchmark::DoNotOptimize(rules.check_dir(t.folders[i].path, t.folders[i].parent_names));
    }
    for (size_t i = me; i < t.files.size(); i += threads) {
      benchmark::DoNotOptimize(rules.check_file(t.files[i], 1, 0));
    }
  }
  count_paths(state);
}
BENCHMARK(BM_JudgeEveryPath)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LstatEveryPath(benchmark::State& state) {
  const Tree& t = tree();
  size_t threads = static_cast<size_t>(state.threads());
  size_t me = static_cast<size_t>(state.thread_index());
  struct stat st {};
  for (auto _ : state) {
    for (size_t i = me; i < t.folders.size(); i += threads) benchmark::DoNotOptimize(::lstat(t.folders[i].path.c_str(), &st));
    for (size_t i = me; i < t.files.size(); i += threads) benchmark::DoNotOptimize(::lstat(t.files[i].c_str(), &st));
  }
  count_paths(state);
}
BENCHMARK(BM_LstatEveryPath)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
