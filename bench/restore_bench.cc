// Restore and search.
//
// Restore: a generated corpus of about 1 GiB (16 folders of 64 files from
// empty to 2 MiB, random bytes) is cut into 1 MiB chunks, packed into hot
// packs on the local-folder store and saved as a snapshot; each iteration
// restores it whole into an empty folder. Beside it, in the same run, the
// limit: `cp -a` of the same corpus into an empty folder. Both read from
// the page cache and write to the same file system under TMPDIR.
//
// Search: 100 snapshots of a tree of 100,000 files (1,000 folders of 100),
// each snapshot changing one folder, searched for a name that one file of
// every folder matches; hits (distinct matching paths) per second. The first
// search fills the local pack cache with the meta packs, so the benchmark
// runs long enough for that to wash out.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "base/hex.h"
#include "base/random.h"
#include "core/pack/pack.h"
#include "core/repo/repo.h"
#include "core/restore/history.h"
#include "core/restore/restore.h"
#include "core/store/local.h"
#include "tests/support/temp_dir.h"
#include "tests/support/key_copy.h"

namespace {

namespace fs = std::filesystem;
using namespace ferrolune;

constexpr size_t kFolders = 16;
constexpr size_t kFilesPerFolder = 64;
constexpr size_t kChunk = 1 << 20;
constexpr size_t kPackTarget = 16 << 20;

// A blob's id is computed as a tree's is.
Id16 blob_id(const keys::Keys& keys, ByteView content) { return tree::tree_id(keys, content); }

// A backup opened as this computer, with a packer that stores and indexes
// whole packs.
struct Backup {
  testing::TempDir dir{"ferrolune-bench"};
  keys::Keys keys = keys::Keys::generate();
  std::shared_ptr<repo::Repo> repo;
  std::optional<pack::PackBuilder> data, meta;
  uint64_t seq = 0;

  Backup() {
    fs::create_directories(dir / "backup");
    auto store = store::local::open(dir / "backup", false);
    auto r = repo::Repo::init(store, testing::copy_of(keys), dir / "state");
    if (!r) std::abort();
    repo = *r;
    data.emplace(keys, pack::Tier::Hot, kPackTarget);
    meta.emplace(keys, pack::Tier::Meta, kPackTarget);
  }
  Id16 add(ByteView content, pack::BlobKind kind) {
    Id16 id = blob_id(keys, content);
    std::optional<pack::PackBuilder>& b = kind == pack::BlobKind::Tree ? meta : data;
    if (!b->add_prepared(id, kind, content, std::nullopt)) std::abort();
    if (b->size() >= kPackTarget) flush(b);
    return id;
  }
  Id16 add_tree(std::vector<tree::Node> nodes) {
    tree::sort_by_name(nodes);
    Bytes encoded;
    tree::encode(nodes, encoded);
    if (repo->index()->get(blob_id(keys, encoded))) return blob_id(keys, encoded);
    return add(encoded, pack::BlobKind::Tree);
  }
  void flush(std::optional<pack::PackBuilder>& b) {
    pack::Tier tier = b->tier();
    pack::FinishedPack done = std::move(*b).finish();
    b.emplace(keys, tier, kPackTarget);
    if (done.entries.empty()) return;
    control::Control control;
    if (!repo->store()->put(store::pack_key(tier, done.id), done.bytes, tier, control)) std::abort();
    if (!repo->index()->add_pack({done.id, tier, done.bytes.size(), done.entries}, true)) std::abort();
  }
  repo::Snapshot save(std::vector<repo::Root> roots) {
    flush(data);
    flush(meta);
    if (!repo->index()->commit()) std::abort();
    repo::Snapshot s;
    s.id = random::new_name();
    s.seq = ++seq;
    s.time_unix = 1'700'000'000 + seq;
    s.host = "bench";
    s.install = repo->computer_id();
    s.roots = std::move(roots);
    s.tool = "bench";
    if (!repo->save_named(s)) std::abort();
    return s;
  }
};

struct Corpus {
  Backup backup;
  fs::path src = backup.dir / "src";
  repo::Snapshot snapshot;
  int64_t bytes = 0;

  Corpus() {
    std::vector<tree::Node> top;
    Bytes content;
    for (size_t f = 0; f < kFolders; ++f) {
      const fs::path folder = src / ("folder-" + std::to_string(f));
      fs::create_directories(folder);
      std::vector<tree::Node> nodes;
      for (size_t i = 0; i < kFilesPerFolder; ++i) {
        uint32_t r;
        random::fill({reinterpret_cast<uint8_t*>(&r), sizeof r});
        content.resize(r % (2 * kChunk + 1));
        random::fill(content);
        const fs::path file = folder / ("file-" + std::to_string(i));
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        tree::File chunks;
        for (size_t at = 0; at < content.size(); at += kChunk) {
          ByteView piece = ByteView(content).subspan(at, std::min(kChunk, content.size() - at));
          chunks.chunks.push_back({backup.add(piece, pack::BlobKind::Data), static_cast<uint32_t>(piece.size())});
        }
        struct stat st {};
        ::stat(file.c_str(), &st);
        nodes.push_back({.name = file.filename().string(), .kind = std::move(chunks), .mode = st.st_mode,
                         .size = content.size(),
                         .mtime = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                         .xattrs = {}});
        bytes += static_cast<int64_t>(content.size());
      }
      top.push_back({.name = folder.filename().string(),
                     .kind = tree::Folder{backup.add_tree(std::move(nodes)), kFilesPerFolder},
                     .mode = 040755, .xattrs = {}});
    }
    snapshot = backup.save({{src.string(), backup.add_tree(std::move(top)), std::nullopt}});
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_Restore(benchmark::State& state) {
  Corpus& c = corpus();
  const fs::path dest = c.backup.dir / "restored";
  for (auto _ : state) {
    control::Control control;
    restore::RestoreProgress progress;
    auto done = restore::restore(*c.backup.repo, c.snapshot, std::nullopt, dest, control, progress);
    if (!done) {
      state.SkipWithError(done.error().full().c_str());
      break;
    }
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * c.bytes);
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The limit: the system's own copy of the same corpus.
void BM_CopyLimit(benchmark::State& state) {
  Corpus& c = corpus();
  const fs::path dest = c.backup.dir / "copied";
  const std::string command = "cp -a '" + c.src.string() + "' '" + dest.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cp -a failed");
      break;
    }
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * c.bytes);
}
BENCHMARK(BM_CopyLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

struct Many {
  Backup backup;
  std::vector<repo::Snapshot> newest_first;

  Many() {
    constexpr size_t kSearchFolders = 1000, kFiles = 100;
    std::vector<Id16> folders(kSearchFolders);
    auto folder_tree = [&](size_t f, uint64_t version) {
      std::vector<tree::Node> nodes;
      for (size_t i = 0; i < kFiles; ++i) {
        nodes.push_back({.name = "file-" + std::to_string(i) + ".txt", .kind = tree::File{},
                         .mode = 0100644, .size = f * kFiles + i, .mtime = int64_t(version),
                         .xattrs = {}});
      }
      return backup.add_tree(std::move(nodes));
    };
    for (size_t f = 0; f < kSearchFolders; ++f) folders[f] = folder_tree(f, 0);
    for (uint64_t s = 0; s < 100; ++s) {
      folders[(s * 7) % kSearchFolders] = folder_tree((s * 7) % kSearchFolders, s + 1);
      std::vector<tree::Node> top;
      for (size_t f = 0; f < kSearchFolders; ++f) {
        top.push_back({.name = "dir-" + std::to_string(f), .kind = tree::Folder{folders[f], kFiles},
                       .mode = 040755, .xattrs = {}});
      }
      newest_first.insert(newest_first.begin(),
                          backup.save({{"/Users/ann", backup.add_tree(std::move(top)), std::nullopt}}));
    }
  }
};

void BM_Search(benchmark::State& state) {
  static Many many;
  uint64_t hits = 0, folders = 0;
  for (auto _ : state) {
    auto found = history::search(*many.backup.repo, many.newest_first, "file-12", 200,
                                 [] { return Result<void>(); });
    if (!found) {
      state.SkipWithError(found.error().full().c_str());
      break;
    }
    hits += found->total;
    folders += found->folders_read;
  }
  state.SetItemsProcessed(static_cast<int64_t>(hits));
  state.counters["folders_read"] =
      benchmark::Counter(static_cast<double>(folders), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace
