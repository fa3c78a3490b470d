// The handle's own wiring of the blob readers: the rotten set and its note,
// the unreadable objects, and held segments across a reopening. These need
// an open handle, which opening gives once the local index sync is built.
#include <gtest/gtest.h>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "base/random.h"
#include "core/index/segment_object.h"
#include "core/repo/repo.h"
#include "core/store/local.h"
#include "tests/core/pack/pack_test_util.h"
#include "tests/core/repo/blob_fixture.h"
#include "tests/support/corrupt.h"
#include "tests/support/key_copy.h"

namespace ferrolune::repo {
namespace {
namespace fs = std::filesystem;
using namespace testing;

using ferrolune::testing::copy_of;

struct HandleTest : BlobFixture {
  // A handle on the fixture's store, or none (the test then skips).
  Repo::Ref handle(const fs::path& folder) {
    auto r = Repo::open_on(faulty, copy_of(keys), folder, std::string(32, 'a'), clock);
    if (!r && r.error().has<store::Internal>()) return nullptr;
    EXPECT_TRUE(r) << r.error().full();
    return r ? *r : nullptr;
  }
  void SetUp() override {
    control::Control control;
    ASSERT_TRUE(local->put("config",
                           keys.seal("config", as_bytes(std::string_view(
                                                   R"({"version":2,"repo_id":"r","created_unix":1})"))),
                           pack::Tier::Meta, control));
  }
  std::set<Id16> rotten_note(const fs::path& folder) {
    return index::read_ids(read_note(folder, note::kRottenPacks, keys));
  }

  platform::FakeClock clock;
  fs::path folder = dir / "handle";
};

#define OPENED(name, folder) \
  Repo::Ref name = handle(folder);  \
  ASSERT_TRUE(name)

TEST_F(HandleTest, RottenPacksJoinTheSetAndReachTheNoteWithTheNextWrite) {
  OPENED(repo, folder);
  StoredPack p = build_pack(keys, pack::Tier::Hot, {random_blob(500)});
  const pack::PackEntry& e = p.record.entries[0];
  store_bytes(store::pack_key(pack::Tier::Hot, p.record.id),
              ferrolune::testing::flipped(p.bytes, e.offset + 2, 1));
  ASSERT_TRUE(repo->write_segment(std::vector{p.record}));

  // Unwell storage marks nothing.
  faulty->answer(Op::Get, 503);
  EXPECT_FALSE(repo->load_blob(e.id));
  EXPECT_TRUE(repo->rotten_packs().empty());
  faulty->clear();

  auto r = repo->load_blob(e.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "decryption failed: wrong key or corrupted data");
  EXPECT_TRUE(repo->is_rotten(p.record.id));
  EXPECT_TRUE(rotten_note(folder).empty());  // readers mark in memory only

  const Id16 found_by_check = random::new_id();
  repo->add_rotten(std::vector{found_by_check});
  EXPECT_EQ(rotten_note(folder), (std::set<Id16>{p.record.id, found_by_check}));
  repo->clear_rotten(p.record.id);
  repo->clear_rotten(random::new_id());  // not in the set: the note is still written
  EXPECT_EQ(rotten_note(folder), std::set<Id16>{found_by_check});
  EXPECT_FALSE(repo->is_rotten(p.record.id));
}

TEST_F(HandleTest, UnreadableObjectsComeBackSortedAndFreeBytesAreKnown) {
  OPENED(repo, folder);
  EXPECT_GT(repo->free_bytes(), 0u);
  EXPECT_LT(repo->free_bytes(), UINT64_MAX);
  for (const char* key : {"snapshots/b", "index/c", "snapshots/a", "index/c"}) {
    repo->add_unreadable(key);
  }
  EXPECT_EQ(repo->unreadable(),
            (std::vector<std::string>{"index/c", "snapshots/a", "snapshots/b"}));
  repo->clear_unreadable();
  EXPECT_TRUE(repo->unreadable().empty());
}

TEST_F(HandleTest, HeldSegmentsOutliveTheHandleAndGoWithTheNextSend) {
  const std::string name = random::new_name();
  StoredPack p = build_pack(keys, pack::Tier::Hot, {random_blob(50)});
  {
    OPENED(repo, folder);
    ASSERT_TRUE(hold_or_put_segment(*repo, name, std::vector{p.record}));
  }
  EXPECT_FALSE(local->get("index/" + name));
  OPENED(repo, folder);
  ASSERT_TRUE(repo->send_held_segments());
  EXPECT_EQ(index::open_segment(keys, local->get("index/" + name).value()).value(),
            std::vector{p.record});
}

}  // namespace
}  // namespace ferrolune::repo
