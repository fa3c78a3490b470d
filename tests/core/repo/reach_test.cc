// The reachability walk over small histories, and its memory over a large
// synthetic one.
#include "core/repo/reach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "base/random.h"
#include "tests/core/upkeep/history.h"

namespace ferrolune::reach {
namespace {
using namespace retention::testing;

constexpr uint64_t kT = 1'700'000'000;

// Every chunk reference is given a length of 10 whatever the file's size says, so a test can set
// the size freely to fall on either side of a threshold.
tree::Node file_of(std::string name, std::vector<Id16> chunks, uint64_t size = 10) {
  tree::File f;
  for (const Id16& c : chunks) f.chunks.push_back({c, 10});
  return tree::Node{.name = std::move(name), .kind = f, .mode = 0100644, .size = size,
                    .xattrs = {}};
}

tree::Node folder_of(std::string name, const Id16& id) {
  return tree::Node{.name = std::move(name), .kind = tree::Folder{id, 1}, .mode = 040755,
                    .xattrs = {}};
}

// Brings ids into the form the walk returns its lists in: keys sorted, each once. Tests can then
// compare the lists directly.
std::vector<uint64_t> keys_of(std::vector<Id16> ids) {
  std::vector<uint64_t> out;
  for (const Id16& id : ids) out.push_back(blob_key(id));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

struct ReachTest : HistoryTest {
  Result<Marks> walk(std::span<const repo::Snapshot> list) {
    return mark_live(*repo, *repo->index(), list, control, keep_fresh);
  }
  control::Control control;
  uint64_t kept = 0;
  // Counts its calls, so a test can see that a walk reports progress while it runs.
  KeepFresh keep_fresh = [this] { ++kept; };
};

TEST_F(ReachTest, EmptyListGivesNothing) {
  auto marks = walk({});
  ASSERT_TRUE(marks);
  EXPECT_TRUE(marks->live.empty() && marks->missing.empty() && marks->trees.empty());
}

TEST_F(ReachTest, SharedTreesLoadOnceAndSharedChunksCountOnce) {
  const Bytes same = noise(100);
  repo::Snapshot a = backup({{"x/one", same}, {"x/two", same}, {"y", noise(40'000)}}, kT);
  repo::Snapshot b = backup({{"x/one", same}, {"x/two", same}, {"y", noise(10)}}, kT + 10);
  b.roots.push_back(b.roots.front());  // the same tree twice in one snapshot

  std::map<Id16, int> loads;
  // Loads real trees but counts each one, which shows whether the walk remembers the trees it has
  // already visited.
  TreeSource load = [&](const Id16& id) {
    ++loads[id];
    return repo->load_tree_by(*repo->index(), id);
  };
  std::vector<repo::Snapshot> list = {a, b};
  auto marks = detail::walk(load, *repo->index(), {}, list, false, 0, control, keep_fresh);
  ASSERT_TRUE(marks) << marks.error().full();
  for (const auto& [id, n] : loads) EXPECT_EQ(n, 1);
  EXPECT_EQ(loads.size(), 3u);  // two roots and the shared folder "x"
  EXPECT_EQ(marks->trees.size(), 3u);
  EXPECT_EQ(marks->live.size(), 1u + 3u + 1u);  // "same", the 3 chunks of a's y, b's y
  EXPECT_TRUE(marks->missing.empty());
  EXPECT_GT(kept, 0u);
}

TEST_F(ReachTest, UnindexedChunkIsMissingAndStillLive) {
  const Id16 ghost = random::new_id();
  // The tree is stored and readable, but no pack in the index holds its chunk. The walk goes on
  // and lists the chunk as both missing and live.
  repo::Snapshot s = save_root(store_tree({file_of("f", {ghost})}), kT);
  auto marks = walk(std::span(&s, 1));
  ASSERT_TRUE(marks);
  EXPECT_EQ(marks->missing, keys_of({ghost}));
  EXPECT_EQ(marks->live, keys_of({ghost}));
  EXPECT_TRUE(marks->is_live(ghost));
}

TEST_F(ReachTest, MissingTreeEndsTheWalkButMakesSnapshotShort) {
  repo::Snapshot s = save_root(store_tree({folder_of("gone", random::new_id())}), kT);
  // What lies below a tree that can't be loaded is unknown, so a list of live chunks would be
  // incomplete. The walk fails instead of returning one.
  EXPECT_FALSE(walk(std::span(&s, 1)));
  auto go_on = [](const Id16&) { return Result<void>(); };
  // The fallback is the opposite of the expected answer, so an error can't pass for the right
  // result.
  EXPECT_EQ(is_short(*repo, *repo->index(), s, go_on).value_or(!true), true);
}

TEST_F(ReachTest, IsShort) {
  repo::Snapshot whole = backup({{"a/b", noise(50'000)}}, kT);
  repo::Snapshot chunk_gone = save_root(store_tree({file_of("f", {random::new_id()})}), kT);
  repo::Snapshot rootless = make(99);
  // With no roots there is nothing that could be missing, so such a snapshot is not short.
  rootless.roots.clear();
  auto go_on = [](const Id16&) { return Result<void>(); };
  EXPECT_EQ(is_short(*repo, *repo->index(), whole, go_on).value_or(!false), false);
  EXPECT_EQ(is_short(*repo, *repo->index(), chunk_gone, go_on).value_or(!true), true);
  EXPECT_EQ(is_short(*repo, *repo->index(), rootless, go_on).value_or(!false), false);
  // An error from the callback must come out as it is. Taken for a missing tree, it would make a
  // whole snapshot look short.
  auto stop = [](const Id16&) -> Result<void> { return fail(control::Stopped{}); };
  auto r = is_short(*repo, *repo->index(), whole, stop);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has<control::Stopped>());
}

TEST_F(ReachTest, PausedControlStopsAtTheNextTree) {
  repo::Snapshot s = backup({{"a", noise(10)}}, kT);
  // Paused before the walk begins, so even a history this small must stop with an error and not
  // return partial marks.
  ASSERT_TRUE(control.pause());
  auto marks = walk(std::span(&s, 1));
  ASSERT_FALSE(marks);
  EXPECT_TRUE(marks.error().has<control::Stopped>());
}

TEST_F(ReachTest, SplitWalkMarksBigAtTheMinimumSizeAndHotForTheNewest) {
  const Id16 at_min = random::new_id(), below = random::new_id(), old_only = random::new_id();
  repo::Snapshot newest = save_root(
      store_tree({file_of("at", {at_min}, 1'000), file_of("below", {below}, 999)}), kT);
  repo::Snapshot older = save_root(store_tree({file_of("old", {old_only}, 5'000)}), kT - 10);
  auto marks = mark_live_split(*repo->index(), std::span(&newest, 1), std::span(&older, 1), 1'000,
                               control, keep_fresh, *repo, *repo->index());
  ASSERT_TRUE(marks) << marks.error().full();
  // The limit is inclusive and goes by the file's size: 1,000 and 5,000 are in, 999 is out. Both
  // lists of snapshots count.
  EXPECT_EQ(marks->big, keys_of({at_min, old_only}));
  // Here size plays no part: each chunk of the newest snapshot is in, and the one met just in the
  // older snapshot is not.
  EXPECT_EQ(marks->hot, keys_of({at_min, below}));
  EXPECT_EQ(marks->live, keys_of({at_min, below, old_only}));
}

// 10^6 distinct chunks, each met three times, in 10^4 trees under one root.
TEST(ReachMemoryTest, ListsStayWithinTheirReserve) {
  // kPerTree comes to 3 * 1,000,000 / 10,000 = 300 chunk references in each tree.
  constexpr uint64_t kChunks = 1'000'000, kTrees = 10'000, kPerTree = 3 * kChunks / kTrees;
  auto chunk = [](uint64_t n) {
    Id16 id{};
    // The remainder makes numbers a million apart name the same chunk. Multiplying by an odd
    // number modulo 2^64 never maps two values to one, so the million keys stay distinct while
    // their order is scattered.
    uint64_t k = (n % kChunks) * 0x9E3779B97F4A7C15ull;
    // The key fills the first half from its top byte down and is mirrored in the second, so either
    // half alone tells two chunks apart.
    for (int i = 0; i < 8; ++i) id[i] = id[15 - i] = static_cast<uint8_t>(k >> (56 - 8 * i));
    return id;
  };
  ferrolune::testing::TempDir dir;
  auto idx = index::Index::open(dir / "index").value();
  index::SegmentPack all{random::new_id(), pack::Tier::Hot, 0, {}};
  for (uint64_t n = 0; n < kChunks; ++n)
    all.entries.push_back({chunk(n), pack::BlobKind::Data, static_cast<uint32_t>(n), 1});
  ASSERT_TRUE(idx->add_pack(all, false));

  // Writes t + 1 with its lowest byte first, in both halves. Without the + 1, tree 0 would get the
  // same id as the root.
  auto tree_id = [](uint64_t t) {
    Id16 id{};
    for (int i = 0; i < 8; ++i) id[i] = id[8 + i] = static_cast<uint8_t>((t + 1) >> (8 * i));
    return id;
  };
  const Id16 root{};
  // Builds trees on demand from their ids, so nothing needs storing. The root lists the 10,000
  // folders, and any other id is turned back into its tree number.
  TreeSource load = [&](const Id16& id) -> Result<tree::Tree> {
    tree::Tree t;
    if (id == root) {
      for (uint64_t n = 0; n < kTrees; ++n) t.nodes.push_back(folder_of("d", tree_id(n)));
      return t;
    }
    uint64_t n = 0;
    // Undoes tree_id: the first eight bytes are read lowest first, then the added 1 is taken off.
    for (int i = 0; i < 8; ++i) n |= uint64_t(id[i]) << (8 * i);
    n -= 1;
    std::vector<Id16> chunks;
    // Each tree takes the next 300 numbers, and chunk wraps them at a million. Tree 3,333 starts
    // at 999,900, so it holds the last 100 chunks and then the first 200 again.
    for (uint64_t c = 0; c < kPerTree; ++c) chunks.push_back(chunk((n * kPerTree + c)));
    t.nodes.push_back(file_of("f", chunks));
    return t;
  };
  repo::Snapshot s;
  s.roots = {repo::Root{"/", root, std::nullopt}};
  control::Control control;
  WalkPeak peak;
  auto marks = detail::walk(load, *idx, {}, std::span(&s, 1), false, 0, control, {}, &peak);
  ASSERT_TRUE(marks);
  EXPECT_EQ(marks->live.size(), kChunks);
  EXPECT_TRUE(marks->missing.empty());
  // Two 8-byte keys for each indexed blob: 2 * 1,000,000 * 8 = 16,000,000 bytes. Keeping a key for
  // each of the 3,000,000 references would take 24,000,000, so the walk has to drop repeats as it
  // goes, not at the end.
  const uint64_t reserve = 2 * idx->blob_count() * sizeof(uint64_t);
  std::printf("walk over %llu chunk references: peak of the key lists %llu bytes, reserve %llu\n",
              static_cast<unsigned long long>(3 * kChunks),
              static_cast<unsigned long long>(peak.list_bytes),
              static_cast<unsigned long long>(reserve));
  EXPECT_LE(peak.list_bytes, reserve);
}

}  // namespace
}  // namespace ferrolune::reach
