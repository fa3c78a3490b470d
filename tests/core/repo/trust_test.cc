// Storage trust: how a listing compares with what this computer has seen,
// what markers allow for, and forgetting when storage or the clock is
// trusted as it is.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/repo/handle_fixture.h"

namespace ferrolune::repo::testing {
namespace {

// Sets only the id and number, and keeps the order given, because the rollback checks take the
// last item as the newest.
std::vector<Snapshot> listing(std::vector<std::pair<std::string, uint64_t>> items) {
  std::vector<Snapshot> out;
  for (auto& [id, seq] : items) {
    out.emplace_back();
    out.back().id = id;
    out.back().seq = seq;
  }
  return out;
}

// Covers the two comparisons a Seen makes against a listing. Both complain when the last listed
// number is below high_seq, but only rollback also counts seen names that are gone. With a and b
// listed up to 4, and c and d seen too, rollback reports 2 missing while behind has no complaint.
TEST(Rollback, Texts) {
  struct Case {
    const char* what;
    std::vector<Snapshot> listed;
    std::vector<std::string> seen_names;
    uint64_t high_seq;
    std::optional<std::string> rollback;
    std::optional<std::string> behind;
  };
  const std::vector<Case> kCases = {
      {"nothing listed, nothing seen", {}, {}, 0, {}, {}},
      {"nothing listed, 5 seen",
       {},
       {},
       5,
       "storage's newest snapshot is 0 but this computer has seen 5",
       "storage's newest snapshot is 0 but this computer has seen 5"},
      {"two seen names missing",
       listing({{"a", 1}, {"b", 4}}),
       {"a", "b", "c", "d"},
       4,
       "2 snapshots this computer has seen are no longer in storage",
       {}},
      {"both: the number wins",
       listing({{"a", 1}}),
       {"a", "b"},
       4,
       "storage's newest snapshot is 1 but this computer has seen 4",
       "storage's newest snapshot is 1 but this computer has seen 4"},
      {"ahead of what was seen", listing({{"a", 1}, {"z", 9}}), {"a"}, 4, {}, {}},
      {"the newest is the last listed",
       listing({{"a", 9}, {"b", 2}}),
       {},
       3,
       "storage's newest snapshot is 2 but this computer has seen 3",
       "storage's newest snapshot is 2 but this computer has seen 3"},
  };
  for (const Case& c : kCases) {
    Seen seen;
    seen.snapshots.insert(c.seen_names.begin(), c.seen_names.end());
    seen.high_seq = c.high_seq;
    EXPECT_EQ(seen.rollback(c.listed), c.rollback) << c.what;
    EXPECT_EQ(seen.behind(c.listed), c.behind) << c.what;
  }
}

using TrustTest = HandleTest;

// A snapshot missing from storage is no sign of a rollback when a marker accounts for it.
// Snapshots 1 to 4 are saved, then 4 is taken back and 1 is pruned behind this handle's back.
TEST_F(TrustTest, MarkersAllowForWhatWasTakenBackOrPruned) {
  std::vector<Snapshot> s;
  for (uint64_t seq = 1; seq <= 4; ++seq) {
    s.push_back(make(seq));
    ASSERT_TRUE(repo->save_named(s.back()));
  }
  // This is a copy, so the later listing can't change it.
  const Seen before = repo->seen();
  // With no markers in storage yet, nothing is dropped from the seen names.
  EXPECT_EQ(before.allowing_for(*repo).snapshots, before.snapshots);
  // Another computer takes back the newest and prunes the oldest.
  put(marker_key(s[3].id), seal_taken_back(keys, s[3].id, 4));
  // The prune note sits under a random name, so the pruned id can be learned only from its sealed
  // content.
  put(marker_key(random::new_name()), seal_prune_note(keys, PruneNote{{{s[0].id, 1}}, {}}).value());
  ASSERT_TRUE(plain->remove(snapshot_key(s[3].id)));
  ASSERT_TRUE(plain->remove(snapshot_key(s[0].id)));
  auto now = repo->snapshots(false);
  ASSERT_TRUE(now);

  // A copy taken before the listing still shows them; allowing for the
  // markers, storage is not behind.
  EXPECT_TRUE(before.rollback(*now));
  // The names of 1 and 4 drop out, leaving 2 and 3. The high number 4 is the one taken back, so it
  // steps down to 3, which is what the listing now ends with.
  Seen allowed = before.allowing_for(*repo);
  EXPECT_EQ(allowed.snapshots, (std::set<std::string>{s[1].id, s[2].id}));
  EXPECT_EQ(allowed.high_seq, 3u);
  EXPECT_EQ(allowed.rollback(*now), std::nullopt);
  // A high seq that is not the taken-back number stays; 0 stays 0.
  EXPECT_EQ((Seen{{}, 7}).allowing_for(*repo).high_seq, 7u);
  // The number is unsigned, so stepping down from 0 would wrap to the largest value and make any
  // storage look rolled back.
  EXPECT_EQ((Seen{{}, 0}).allowing_for(*repo).high_seq, 0u);
}

TEST_F(TrustTest, TrustingStorageForgetsWhatWasSeen) {
  Snapshot a = make(1), b = make(2);
  ASSERT_TRUE(repo->save_named(a));
  ASSERT_TRUE(repo->save_named(b));
  // Written straight to the state folder, so the open handle doesn't have it; the reopen below is
  // what brings it into memory.
  ASSERT_TRUE(write_note(state, note::kVanishedSegments, keys, std::string(32, 'c')));
  reopen();
  ASSERT_EQ(repo->vanished(), std::vector<std::string>{std::string(32, 'c')});
  ASSERT_TRUE(plain->remove(snapshot_key(b.id)));
  ASSERT_TRUE(repo->snapshots(false));
  // Makes sure there is a complaint to forget: snapshot 2 was seen and is now gone.
  ASSERT_TRUE(repo->rollback(repo->snapshots(false).value()));

  ASSERT_TRUE(repo->trust_storage());
  EXPECT_EQ(repo->high_seq(), 0u);
  EXPECT_TRUE(repo->known_snapshots().empty());
  EXPECT_TRUE(repo->vanished().empty());
  // The notes must go as well as the values in memory, or the next handle to open would read the
  // old memory back.
  for (auto name : {note::kHighSeq, note::kKnownSnapshots, note::kVanishedSegments}) {
    EXPECT_FALSE(has_note(name)) << name;
  }
  // An empty listing is the hardest case, and it passes only because both the high number and the
  // seen names are cleared.
  EXPECT_EQ(repo->rollback({}), std::nullopt);
  EXPECT_EQ(repo->behind({}), std::nullopt);
  // The next listing is the new memory.
  ASSERT_TRUE(repo->snapshots(true));
  // Only snapshot 1 is left in storage, so the removed snapshot 2 doesn't come back into memory.
  EXPECT_EQ(repo->seen().snapshots, (std::set<std::string>{a.id}));
  EXPECT_EQ(repo->high_seq(), 1u);
  // Nothing to forget is no failure.
  ASSERT_TRUE(repo->trust_storage());
  ASSERT_TRUE(repo->trust_storage());
}

// Forgetting goes note by note and stops at the first failure. The high number is forgotten before
// the blocked note is reached and the known snapshots would come after it, so for both of these
// memory and disk still agree.
TEST_F(TrustTest, TrustingStorageStopsAtANoteItCannotRemove) {
  ASSERT_TRUE(repo->save_named(make(3)));
  // A folder in the note's place cannot be unlinked.
  fs::create_directories(state / note::kVanishedSegments / "x");
  auto r = repo->trust_storage();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has<OsError>()) << r.error().full();
  EXPECT_EQ(repo->high_seq(), 0u);
  EXPECT_FALSE(has_note(note::kHighSeq));
  EXPECT_EQ(repo->known_snapshots().size(), 1u);
  EXPECT_TRUE(has_note(note::kKnownSnapshots));
}

// Succeeds with no judgment note there, and then with one whose content is plain text, so removing
// it doesn't depend on opening it. Notes about storage are left alone.
TEST_F(TrustTest, TrustingTheClockForgetsTheLastJudgment) {
  ASSERT_TRUE(repo->trust_clock());
  std::ofstream(state / note::kRetentionJudged) << "sealed";
  ASSERT_TRUE(write_note(state, note::kHighSeq, keys, "4"));
  ASSERT_TRUE(repo->trust_clock());
  EXPECT_FALSE(has_note(note::kRetentionJudged));
  EXPECT_TRUE(has_note(note::kHighSeq));
}

}  // namespace
}  // namespace ferrolune::repo::testing
