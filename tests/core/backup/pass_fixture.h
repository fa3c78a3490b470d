// A backup handle on a local-folder store in a temporary folder, a source
// folder beside it, and what a test needs to run passes and read back what
// they stored.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/backup/pass.h"
#include "core/store/local.h"
#include "tests/core/repo/handle_fixture.h"
#include "tests/support/faulty_store.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::backup::testing {

namespace fs = std::filesystem;

struct PassFixture : ::testing::Test {
  PassFixture() {
    fs::create_directory(dir / "backup");
    fs::create_directory(src);
    repo = repo::Repo::init(store, repo::testing::copy_of(keys), dir / "state").value();
  }

  BackupConfig config(uint64_t threads = 4) const {
    BackupConfig c({src}, "host", excludes::Excludes(dir / "home", {}, {}, {}));
    c.threads = threads;
    c.uploaders = 2;
    return c;
  }
  Result<repo::Snapshot> pass(const BackupConfig& c) {
    progress = std::make_unique<Progress>();
    return run(*repo, c, control, *progress);
  }
  void write(const fs::path& rel, std::string_view bytes) {
    fs::create_directories((src / rel).parent_path());
    std::ofstream(src / rel, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }

  // Every regular file beneath the tree (by path relative to the root), its
  // bytes read back through the handle; links as "->target".
  std::map<std::string, std::string> stored(const Id16& tree_id) {
    // The trees first, then every chunk in one grouped read: reading the
    // chunks one by one fetches a pack range per chunk and takes minutes on
    // a large tree.
    std::map<std::string, std::vector<Id16>> files;
    std::map<std::string, std::string> out;
    collect(tree_id, "", files, out);
    std::vector<Id16> ids;
    for (const auto& [path, chunks] : files) ids.insert(ids.end(), chunks.begin(), chunks.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::mutex mutex;
    std::map<Id16, Bytes> blobs;
    auto failures = repo->load_blobs(
        ids, [] { return Result<void>(); },
        [&](const Id16& id, Buffer& content) {
          std::lock_guard lock(mutex);
          blobs.emplace(id, content.copy());
        });
    EXPECT_TRUE(failures && failures->empty());
    for (const auto& [path, chunks] : files) {
      std::string& bytes = out[path];
      for (const Id16& id : chunks) {
        const Bytes& blob = blobs[id];
        bytes.append(reinterpret_cast<const char*>(blob.data()), blob.size());
      }
    }
    return out;
  }
  void collect(const Id16& tree_id, const std::string& prefix,
               std::map<std::string, std::vector<Id16>>& files, std::map<std::string, std::string>& out) {
    tree::Tree tree = repo->load_tree(tree_id).value();
    for (const tree::Node& node : tree.nodes) {
      const std::string path = prefix + node.name;
      if (const auto* f = std::get_if<tree::File>(&node.kind)) {
        std::vector<Id16>& chunks = files[path];
        for (const tree::ChunkRef& c : f->chunks) chunks.push_back(c.id);
      } else if (const auto* d = std::get_if<tree::Folder>(&node.kind)) {
        out[path + "/"] = "";
        collect(d->tree, path + "/", files, out);
      } else {
        out[path] = "->" + std::get<tree::Link>(node.kind).target;
      }
    }
  }

  // The same from the disk.
  static std::map<std::string, std::string> on_disk(const fs::path& root,
                                                    const std::string& prefix = "") {
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& e : fs::directory_iterator(root)) {
      const std::string path = prefix + e.path().filename().string();
      if (e.is_symlink()) {
        out[path] = "->" + fs::read_symlink(e.path()).string();
      } else if (e.is_directory()) {
        out[path + "/"] = "";
        out.merge(on_disk(e.path(), path + "/"));
      } else if (e.is_regular_file()) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        out[path] = std::move(bytes).str();
      }
    }
    return out;
  }

  ferrolune::testing::TempDir dir;
  fs::path src = dir / "src";
  std::shared_ptr<store::Store> plain = store::local::open(dir / "backup", false);
  // Every test's handle goes through it; faults only where a test sets them.
  std::shared_ptr<ferrolune::testing::FaultyStore> store =
      std::make_shared<ferrolune::testing::FaultyStore>(plain);
  keys::Keys keys = keys::Keys::generate();
  repo::Repo::Ref repo;
  control::Control control;
  std::unique_ptr<Progress> progress;
};

}  // namespace ferrolune::backup::testing
