/*
 * Builds packs in memory and lays them out for the blob tests. add_pack runs the whole chain:
 * build_pack, then store_bytes, then a committed index entry. Storing and reading back go to
 * `local`, beneath the faulty store, so injected faults and call counts do not touch them.
 */
#include "tests/core/repo/blob_fixture.h"

#include "base/random.h"
#include "base/state_names.h"
#include "tests/core/pack/pack_test_util.h"
#include "core/repo/state_folder.h"

namespace ferrolune::repo::testing {

Bytes random_blob(size_t n) {
  Bytes b(n);
  random::fill(b);
  return b;
}

StoredPack build_pack(const keys::Keys& keys, pack::Tier tier, std::vector<Bytes> blobs,
                      pack::BlobKind kind) {
  pack::PackBuilder builder(keys, tier, 0);
  for (const Bytes& b : blobs) {
    EXPECT_TRUE(builder.add_prepared(ferrolune::testing::blob_id_of(keys, b), kind, b, pack::maybe_compress(b, true)));
  }
  pack::FinishedPack done = std::move(builder).finish();
  StoredPack out;
  // The size is taken before the next line moves the bytes out.
  out.record = {done.id, tier, done.bytes.size(), done.entries};
  out.bytes = std::move(done.bytes);
  out.blobs = std::move(blobs);
  return out;
}

BlobFixture::BlobFixture() {
  std::filesystem::create_directories(dir / "backup");
  EXPECT_TRUE(make_private_folder(state / names::kCache));
  index = index::Index::open(state).value();
}

StoredPack BlobFixture::add_pack(pack::Tier tier, std::vector<Bytes> blobs, pack::BlobKind kind) {
  StoredPack p = build_pack(keys, tier, std::move(blobs), kind);
  store_bytes(store::pack_key(tier, p.record.id), p.bytes);
  EXPECT_TRUE(index->add_pack(p.record, true));
  EXPECT_TRUE(index->commit());
  return p;
}

void BlobFixture::store_bytes(const std::string& key, ByteView bytes) {
  control::Control control;
  // A failed ASSERT only leaves this function; the caller runs on with the failure recorded.
  ASSERT_TRUE(local->put(key, bytes, pack::Tier::Meta, control));
}

Bytes BlobFixture::stored(const std::string& key) { return local->get(key).value(); }

}  // namespace ferrolune::repo::testing
