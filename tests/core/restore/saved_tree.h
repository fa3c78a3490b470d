// Real snapshots for the restore tests, made without the backup pass: folders
// on disk are read, their files cut into fixed-size chunks, packed with the
// real pack builder into hot (or cold) packs and their trees into meta
// packs, stored, recorded in the handle's local index, and a snapshot naming
// the roots is saved through the handle.
//
// Also: a backup in a local-folder store opened as this computer, and a
// walk of a folder that gives everything a restore must bring back (kind,
// mode, size, nanosecond time, content, link target, attributes), so that two
// trees compare as a whole.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/repo/repo.h"
#include "core/store/local.h"
#include "tests/support/faulty_store.h"
#include "tests/support/forwarding_store.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::restore::testing {

namespace fs = std::filesystem;

struct SaveOptions {
  uint32_t chunk = 256 * 1024;       // fixed chunk length
  size_t pack_target = 8 << 20;      // a data pack is finished past this
  pack::Tier data_tier = pack::Tier::Hot;
  bool segments = false;             // each pack also listed in a segment, for other handles
};

// Everything a restore must bring back, by path relative to the top.
struct Entry {
  char kind = 'f';  // f file, d folder, l link
  uint32_t mode = 0;
  uint64_t size = 0;
  int64_t mtime = 0;  // files and folders only
  std::string content;  // file bytes or link target
  std::vector<std::pair<std::string, std::string>> xattrs;  // user.* only
  bool operator==(const Entry&) const = default;
};
std::map<std::string, Entry> walk(const fs::path& top);

// A file's bytes.
std::string read_all(const fs::path& p);
// `n` random bytes.
std::string random_text(size_t n);
// The restore's temporaries below `top`, by path.
std::vector<std::string> leftovers_under(const fs::path& top);

// A local-folder store whose cold objects can be made to answer that they
// are still being thawed.
class ThawingStore final : public ferrolune::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  std::atomic<bool> pending{false};
  std::atomic<bool> refused{false};  // the thaw request itself fails
  std::atomic<uint64_t> thaws{0};

  Result<store::Thaw> thaw(std::string_view) override {
    ++thaws;
    if (refused) return fail(store::Unwell{"the archive can't be reached"});
    return pending ? store::Thaw::Pending : store::Thaw::Ready;
  }
};

class SavedBackup : public ::testing::Test {
 protected:
  SavedBackup();
  ~SavedBackup() override;

  // A snapshot of `folders` (each saved under its own absolute path, or the
  // path given beside it), saved by `install` (this computer when empty).
  repo::Snapshot save(const std::vector<std::pair<fs::path, std::string>>& roots,
                      const SaveOptions& options = {}, std::string install = "",
                      std::string host = "host");
  repo::Snapshot save(const fs::path& folder, const SaveOptions& options = {}) {
    return save({{folder, folder.string()}}, options);
  }
  // Saves a snapshot of trees built by hand (roots as given).
  repo::Snapshot save_roots(std::vector<repo::Root> roots, std::string install = "",
                            std::string host = "host", uint64_t time = 0);
  // Stores and indexes one tree built by hand; gives its id.
  Id16 put_tree(std::vector<tree::Node> nodes);
  // A file node whose single chunk holds `content`, stored in a hot pack.
  tree::Node file_node(std::string name, std::string_view content, int64_t mtime = 0);

  ferrolune::testing::TempDir dir;
  fs::path state = dir / "state";
  std::shared_ptr<store::Store> plain;
  std::shared_ptr<ThawingStore> thawing;
  std::shared_ptr<ferrolune::testing::FaultyStore> store;
  keys::Keys keys = keys::Keys::generate();
  std::shared_ptr<repo::Repo> repo;
  uint64_t next_seq = 1;

 private:
  struct Packer;
  Id16 save_folder(Packer& packer, const fs::path& folder, uint64_t& files);
};

}  // namespace ferrolune::restore::testing
