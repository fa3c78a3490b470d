// A small pass written by one computer and read back by another: a hot pack
// of file chunks, a meta pack with the folder's tree, and the index segment
// that names both, on the local-folder store. The second computer starts
// from an empty state folder of its own and knows only what the segment
// tells it.
#include <gtest/gtest.h>


#include "base/error_kinds.h"
#include "base/hex.h"
#include "core/index/segment_object.h"
#include "core/repo/repo.h"
#include "core/repo/segments.h"
#include "tests/core/pack/pack_test_util.h"
#include "tests/core/repo/blob_fixture.h"
#include "tests/support/key_copy.h"

namespace ferrolune::repo {
namespace {
namespace fs = std::filesystem;
using namespace testing;
using ferrolune::testing::blob_id_of;

struct Pass {
  std::vector<Bytes> chunks;
  tree::Tree tree;
  Id16 tree_id{};
  std::vector<index::SegmentPack> segment;  // the hot pack, then the meta pack
  std::vector<Bytes> packs;                 // their bytes, in the same order
};

// One file of a few chunks in one folder, packed as a pass packs it.
Pass make_pass(const keys::Keys& keys) {
  Pass p;
  tree::File file;
  uint64_t size = 0;
  for (size_t len : {300'000u, 262'144u, 1u, 70'000u}) {
    p.chunks.push_back(random_blob(len));
    p.chunks.back()[0] = 'f';
    file.chunks.push_back({blob_id_of(keys, p.chunks.back()), static_cast<uint32_t>(len)});
    size += len;
  }
  p.tree.nodes.push_back(
      {.name = "notes.txt", .kind = file, .mode = 0100644, .size = size, .xattrs = {}});
  Bytes encoded;
  tree::encode(p.tree.nodes, encoded);
  p.tree_id = tree::tree_id(keys, encoded);
  StoredPack hot = build_pack(keys, pack::Tier::Hot, p.chunks);
  StoredPack meta = build_pack(keys, pack::Tier::Meta, {encoded}, pack::BlobKind::Tree);
  p.segment = {hot.record, meta.record};
  p.packs = {hot.bytes, meta.bytes};
  return p;
}

void store_packs(store::Store& store, const Pass& p) {
  control::Control control;
  for (size_t i = 0; i < p.segment.size(); ++i) {
    ASSERT_TRUE(store.put(store::pack_key(p.segment[i].tier, p.segment[i].id), p.packs[i],
                          p.segment[i].tier, control));
  }
}

std::vector<Id16> chunk_ids(const Pass& p) {
  std::vector<Id16> ids;
  for (const tree::ChunkRef& c : std::get<tree::File>(p.tree.nodes[0].kind).chunks) {
    ids.push_back(c.id);
  }
  return ids;
}

// Computer A writes through its own index and seen list; computer B folds
// the listed segment into an empty index of its own and reads everything
// back through it.
TEST_F(BlobFixture, MiniPassReadsBackOnASecondStateFolder) {
  const Pass p = make_pass(keys);
  store_packs(*local, p);
  Locked<index::SeenSegments> seen(index::SeenSegments::load(state / "segments"));
  ASSERT_TRUE(write_segment(*local, keys, *index, seen, p.segment));

  const fs::path other = dir / "second";
  ASSERT_TRUE(make_private_folder(other / "cache"));
  auto second = index::Index::open(other).value();
  auto listed = local->list(index::kSegmentPrefix);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  auto folded = index::open_segment(keys, local->get(listed->at(0).key).value());
  ASSERT_TRUE(folded);
  for (const index::SegmentPack& sp : *folded) ASSERT_TRUE(second->add_pack(sp, false));
  ASSERT_TRUE(second->commit());

  std::atomic<bool> no_shortage{false};
  PackCache second_cache(other, no_shortage);
  BlobReader r(keys, *local, second_cache);
  EXPECT_EQ(r.load_tree_by(*second, p.tree_id).value(), p.tree);
  Collected got;
  EXPECT_TRUE(r.group_by_pack(*second, chunk_ids(p), kGoOn, got.sink()).value().empty());
  ASSERT_EQ(got.blobs.size(), p.chunks.size());
  for (const Bytes& chunk : p.chunks) EXPECT_EQ(got.blobs.find(blob_id_of(keys, chunk))->second, chunk);
  EXPECT_TRUE(fs::exists(cached_pack_path(other, p.segment[1].id)));
}

using ferrolune::testing::copy_of;

// The same through two repository handles, each on its own state folder.
TEST_F(BlobFixture, MiniPassThroughTwoHandles) {
  platform::FakeClock clock;
  auto first = Repo::init(local, copy_of(keys), dir / "a", clock);
  ASSERT_TRUE(first) << first.error().full();
  const Pass p = make_pass(keys);
  store_packs(*local, p);
  ASSERT_TRUE((*first)->write_segment(p.segment));
  ASSERT_TRUE((*first)->cache_pack(p.segment[1].id, p.packs[1]));

  auto second = Repo::open_on(local, copy_of(keys), dir / "b", std::string(32, 'b'), clock);
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_EQ((*second)->load_tree(p.tree_id).value(), p.tree);
  Collected got;
  EXPECT_TRUE((*second)->load_blobs(chunk_ids(p), kGoOn, got.sink()).value().empty());
  ASSERT_EQ(got.blobs.size(), p.chunks.size());
  for (const Bytes& chunk : p.chunks) EXPECT_EQ(got.blobs.find(blob_id_of(keys, chunk))->second, chunk);
}

}  // namespace
}  // namespace ferrolune::repo
