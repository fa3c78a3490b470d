// A small backup laid out for the blob readers: a local-folder store behind
// a fault-injecting one, a key set, and a state folder with its local index
// and pack cache. Packs are built with the real builder, stored, and
// recorded in the index as a segment would record them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/index/index.h"
#include "core/pack/pack.h"
#include "core/repo/blobs.h"
#include "core/repo/pack_cache.h"
#include "core/store/local.h"
#include "tests/support/faulty_store.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::repo::testing {

using ferrolune::testing::FaultyStore;
using ferrolune::testing::Op;
using ferrolune::testing::TempDir;

// Random bytes of length n: their own blob ids, no compression.
Bytes random_blob(size_t n);

// Never stops a read.
inline const Check kGoOn = [] { return Result<void>(); };

// Collects what a parallel read hands to its sink.
struct Collected {
  std::mutex mutex;
  std::multimap<Id16, Bytes> blobs;
  Sink sink() {
    return [this](const Id16& id, Buffer& content) {
      std::lock_guard lock(mutex);
      blobs.emplace(id, content.copy());
    };
  }
};

struct StoredPack {
  index::SegmentPack record;  // as a segment records it
  Bytes bytes;                // the pack as stored
  std::vector<Bytes> blobs;   // in entry order
};

// A pack of `blobs` in `tier`, finished (not stored).
StoredPack build_pack(const keys::Keys& keys, pack::Tier tier, std::vector<Bytes> blobs,
                      pack::BlobKind kind = pack::BlobKind::Data);

class BlobFixture : public ::testing::Test {
 protected:
  BlobFixture();

  // Builds, stores and indexes a pack.
  StoredPack add_pack(pack::Tier tier, std::vector<Bytes> blobs,
                      pack::BlobKind kind = pack::BlobKind::Data);
  void store_bytes(const std::string& key, ByteView bytes);
  Bytes stored(const std::string& key);
  std::filesystem::path cache_file(const Id16& pack_id) const {
    return cached_pack_path(state, pack_id);
  }
  BlobReader reader() { return BlobReader(keys, *faulty, cache); }

  TempDir dir;
  std::filesystem::path state = dir / "state";
  std::shared_ptr<store::Store> local = store::local::open(dir / "backup", false);
  std::shared_ptr<FaultyStore> faulty = std::make_shared<FaultyStore>(local);
  keys::Keys keys = keys::Keys::generate();
  std::shared_ptr<index::Index> index;
  std::atomic<bool> low_space{false};
  PackCache cache{state, low_space};
};

}  // namespace ferrolune::repo::testing
