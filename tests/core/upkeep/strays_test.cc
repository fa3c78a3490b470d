// Stray packs against the note's times, and the recheck between deletions.
#include "core/upkeep/strays.h"

#include <gtest/gtest.h>

#include "base/error_kinds.h"
#include "base/random.h"
#include "core/index/segment_object.h"
#include "core/repo/notes.h"
#include "tests/core/repo/handle_fixture.h"
#include "tests/core/upkeep/fake_lease.h"

namespace ferrolune::retention {
namespace {

constexpr uint64_t kNow = 1'700'000'000;

struct StraysTest : repo::testing::HandleTest {
  // Keys are built for the hot tier, so the same id under another tier gives a different key.
  std::string key_of(const Id16& id) { return store::pack_key(pack::Tier::Hot, id); }
};

TEST_F(StraysTest, WaitThirtyDaysFromFirstSeenOrGoAtOnceWhenScheduled) {
  const Id16 indexed = random::new_id();
  ASSERT_TRUE(repo->index()->add_pack({indexed, pack::Tier::Hot, 0, {}}, false));
  const std::string fresh = key_of(random::new_id()), almost = key_of(random::new_id()),
                    due = key_of(random::new_id()), scheduled = key_of(random::new_id());
  // A note line is a key and the second it was first seen, with 0 for a pack already scheduled to
  // go. `due` has waited exactly kStrayWait and `almost` one second less, which pins the limit as
  // inclusive. `indexed` also carries a 0, yet must not come out as due because the index holds
  // it. The last line doesn't parse and must be passed over.
  ASSERT_TRUE(repo::write_note(
      state, kStrayNote, keys,
      fmt::format("{} {}\n{} {}\n{} 0\n{} 0\nnot a line\n", almost, kNow - kStrayWait + 1, due,
                  kNow - kStrayWait, scheduled, key_of(indexed))));
  // `fresh` is listed but missing from the note, and the last key has no valid pack id, so it must
  // land in neither list.
  const std::vector<store::ObjectInfo> listing = {
      {fresh, 10, {}},       {almost, 20, {}}, {due, 30, {}}, {scheduled, 40, {}},
      {key_of(indexed), 50, {}}, {"packs/hot/ab/not-a-pack", 60, {}}};

  Strays s = stray_packs(*repo, *repo->index(), listing, kNow);
  std::vector<std::string> due_keys;
  for (const auto& d : s.due) due_keys.push_back(d.key);
  EXPECT_EQ(due_keys, (std::vector<std::string>{due, scheduled}));
  // `fresh` starts its wait at kNow, while `almost` keeps its earlier time; a restarted clock
  // would put off its deletion at each run.
  EXPECT_EQ(s.waiting, (std::vector<std::string>{fmt::format("{} {}", fresh, kNow),
                                                  fmt::format("{} {}", almost,
                                                              kNow - kStrayWait + 1)}));

  // The extra pack and the due ones are written with 0, ahead of the waiting ones with their
  // times, so a later run can delete them without a new wait.
  write_stray_note(*repo, {{pack::Tier::Meta, indexed, 5}}, s);
  EXPECT_EQ(repo::read_note(state, kStrayNote, keys),
            fmt::format("{} 0\n{} 0\n{} 0\n{} {}\n{} {}\n",
                        store::pack_key(pack::Tier::Meta, indexed), due, scheduled, fresh, kNow,
                        almost, kNow - kStrayWait + 1));
}

struct RecheckTest : repo::testing::HandleTest {
  RecheckTest() {
    segment = random::new_name();
    put(index::segment_key(segment), noise());
    snapshot = make(1);
    plant(snapshot);
  }
  static Bytes noise() { return Bytes(100, 7); }
  // The lease is shared with the fixture, so fields a test sets after this call still steer the
  // recheck.
  Recheck context() { return Recheck{*repo, lease, {segment}, {snapshot.id}, false}; }

  testing::FakeLease lease;
  std::string segment;
  repo::Snapshot snapshot;
};

TEST_F(RecheckTest, LooksOnlyWhenTheLeaseIsDueForRenewal) {
  Recheck r = context();
  plant(make(2));  // unseen, but nothing is listed before renewal is due
  lease.renewal_age = kRenewEvery - 1;
  EXPECT_TRUE(renew_and_recheck(r));
  EXPECT_EQ(lease.renewed, 0u);
  lease.renewal_age = kRenewEvery;
  // The unseen second snapshot makes this Busy, but `changed` stays false because the known
  // segment is still there.
  auto busy = renew_and_recheck(r);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().has<control::Busy>());
  EXPECT_FALSE(r.changed);
}

TEST_F(RecheckTest, AGoneSegmentSetsTheChangedFlagButAPruneNoteAloneChangesNothing) {
  Recheck r = context();
  lease.is_lapsed = true;
  // This name isn't among the known snapshots, yet it must not count as a new one.
  put("snapshots/" + random::new_name() + ".pruned", noise());
  EXPECT_TRUE(renew_and_recheck(r));
  ASSERT_TRUE(plain->remove(index::segment_key(segment)));
  auto busy = renew_and_recheck(r);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().has<control::Busy>());
  EXPECT_TRUE(r.changed);
  lease.refuse = true;
  EXPECT_FALSE(renew_and_recheck(r));
}

}  // namespace
}  // namespace ferrolune::retention
