// Snapshots leaving storage: markers read once and explaining what went, prune
// notes, and the prune's deletions.
#include <gtest/gtest.h>

#include "base/error_kinds.h"
#include "tests/core/repo/handle_fixture.h"

namespace ferrolune::repo::testing {
namespace {

// Plays this computer through `repo` and other computers by writing markers and deleting through
// `plain`. The handle isn't told of those deletes, so it can learn of them only from a later
// listing.
struct ForgetTest : HandleTest {
  // Saved through the handle, so that it is seen and known.
  Snapshot saved(uint64_t seq) {
    Snapshot s = make(seq);
    EXPECT_TRUE(repo->save_named(s));
    return s;
  }
  // Another computer takes a snapshot back: marker first, then the delete.
  void taken_back_elsewhere(const Snapshot& s) {
    // In this order, a listing taken between the two steps finds a marker for a snapshot that is
    // still there, never a snapshot gone without explanation.
    put(marker_key(s.id), seal_taken_back(keys, s.id, s.seq));
    ASSERT_TRUE(plain->remove(snapshot_key(s.id)));
  }
  // One note covers all of `gone`, so it gets a random name, where a taken-back marker is stored
  // under its snapshot's id. With an empty `gone` the note names nothing and nothing is deleted.
  std::string pruned_elsewhere(const std::vector<Snapshot>& gone) {
    PruneNote note;
    for (const Snapshot& s : gone) note.snapshots.emplace_back(s.id, s.seq);
    std::string key = marker_key(random::new_name());
    put(key, seal_prune_note(keys, note).value());
    for (const Snapshot& s : gone) EXPECT_TRUE(plain->remove(snapshot_key(s.id)));
    return key;
  }
  // Listing entries made by hand, so a test can also ask for a key that storage doesn't hold.
  std::vector<store::ObjectInfo> infos(const std::vector<std::string>& keys) {
    std::vector<store::ObjectInfo> out;
    for (const std::string& k : keys) out.push_back({k, 0, std::nullopt});
    return out;
  }
};

TEST_F(ForgetTest, MarkersExplainWhatWentWhenStorageLooksBehind) {
  Snapshot s1 = saved(1), s2 = saved(2), s3 = saved(3), s4 = saved(4);
  taken_back_elsewhere(s4);
  pruned_elsewhere({s1});
  // A marker of a snapshot still there, and one that reads as nothing.
  put(marker_key(s2.id), seal_taken_back(keys, s2.id, s2.seq));
  put(marker_key(std::string(32, '9')), Bytes(64));
  ASSERT_TRUE(repo->snapshots(true));

  // Just s4: s2 has a marker as well, but the snapshot is still in storage, so it doesn't count as
  // taken back.
  EXPECT_EQ(repo->taken_back(), (std::map<std::string, uint64_t>{{s4.id, 4}}));
  EXPECT_EQ(repo->pruned(), (std::set<std::string>{s1.id}));
  // Down from 4 to 3, because the marker accounts for s4. That is why `rollback` finds nothing to
  // report below: the newest listed is 3 too.
  EXPECT_EQ(repo->high_seq(), 3u);
  EXPECT_EQ(repo->known_snapshots(), (std::set<std::string>{s2.id, s3.id}));
  EXPECT_EQ(parse_names(note(note::kKnownSnapshots)), repo->known_snapshots());
  auto listed = repo->snapshots(true);
  ASSERT_TRUE(listed);
  EXPECT_EQ(repo->rollback(*listed), std::nullopt);
}

TEST_F(ForgetTest, MarkersAreReadOnlyWhenStorageLooksBehind) {
  Snapshot s1 = saved(1);
  saved(2);
  put(marker_key(s1.id), seal_taken_back(keys, s1.id, s1.seq));
  pruned_elsewhere({});
  ASSERT_TRUE(repo->snapshots(false));
  const uint64_t gets = store->calls(Op::Get);
  ASSERT_TRUE(repo->snapshots(true));
  // Both saved snapshots are still listed, so the two markers lying in storage must not cost a
  // single fetch.
  EXPECT_EQ(store->calls(Op::Get), gets);
  EXPECT_TRUE(repo->taken_back().empty());

  // Behind but with nothing to explain it: the text stays for the callers.
  Snapshot s3 = saved(3);
  // Deleted without a marker, so the high seq stays at 3 while the newest one listed is 2.
  ASSERT_TRUE(plain->remove(snapshot_key(s3.id)));
  auto listed = repo->snapshots(true);
  ASSERT_TRUE(listed);
  EXPECT_EQ(repo->rollback(*listed),
            "storage's newest snapshot is 2 but this computer has seen 3");
}

TEST_F(ForgetTest, AMarkerThatCannotBeFetchedFailsTheListing) {
  Snapshot s1 = saved(1);
  taken_back_elsewhere(s1);
  store->answer(Op::Get, 500, marker_key(s1.id));
  ASSERT_FALSE(repo->snapshots(false));
  // The failed listing must not drop s1: it stays known until its marker can be read, which the
  // next listing does.
  EXPECT_TRUE(repo->known_snapshots().contains(s1.id));
  store->clear();
  ASSERT_TRUE(repo->snapshots(false));
  EXPECT_FALSE(repo->known_snapshots().contains(s1.id));
}

TEST_F(ForgetTest, ReadingMarkersFetchesEachOnce) {
  Snapshot s = make(3);
  put(marker_key(s.id), seal_taken_back(keys, s.id, s.seq));
  const std::string garbage = marker_key(std::string(32, '9'));
  put(garbage, Bytes(64));
  const std::string missing = marker_key(std::string(32, '8'));
  // Two results for three keys: the missing one is left out without an error, and the others keep
  // the order they were asked for in.
  const std::vector<Marker> want = {Marker{Marker::TakenBack{s.id, 3}},
                                    Marker{Marker::Unreadable{}}};

  const uint64_t gets = store->calls(Op::Get);
  auto first = repo->read_markers(infos({marker_key(s.id), missing, garbage}));
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(*first, want);
  EXPECT_EQ(store->calls(Op::Get), gets + 3);
  auto again = repo->read_markers(infos({marker_key(s.id), missing, garbage}));
  ASSERT_TRUE(again);
  // The unreadable marker is remembered like the good one, so it isn't fetched again either.
  EXPECT_EQ(*again, want);
  EXPECT_EQ(store->calls(Op::Get), gets + 4);  // only the missing one, which is never cached

  // The 1 counts from here on, not from the gets already made. A failure other than a missing
  // object has to come out as an error instead of being left out.
  store->fail_nth(Op::Get, 1, Error::of(store::Unwell{"slow down"}));
  auto failed = repo->read_markers(infos({missing}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "slow down");
}

TEST_F(ForgetTest, OwnPruneNoteIsNeverFetched) {
  PruneNote note{{{std::string(32, 'a'), 4}}, {std::string(32, 'b')}};
  // The first write fails and the retry succeeds; the single object listed below shows that the
  // failed try left nothing behind.
  store->fail_nth(Op::Put, 1, Error::text("no room"));
  ASSERT_FALSE(repo->leave_prune_note(note));
  ASSERT_TRUE(repo->leave_prune_note(note));

  auto listed = plain->list("snapshots/").value();
  ASSERT_EQ(listed.size(), 1u);
  auto stored_note = read_marker(keys, plain->get(listed[0].key).value());
  EXPECT_EQ(stored_note, (Marker{Marker::Pruned{std::make_shared<const PruneNote>(note)}}));
  const uint64_t gets = store->calls(Op::Get);
  auto read = repo->read_markers(listed);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::vector<Marker>{stored_note});
  // The handle remembers the note it wrote itself, so reading it back takes no fetch.
  EXPECT_EQ(store->calls(Op::Get), gets);
}

TEST_F(ForgetTest, PruneDeletionsCountOnlyWhatWasDeleted) {
  struct Case {
    const char* what;
    size_t ids;
    std::optional<size_t> delete_fails;   // 1-based
    std::optional<size_t> recheck_fails;  // 1-based
    uint64_t removed;
    std::string error;
  };
  // With five ids and the third delete failing, two are gone and three remain. With four ids and
  // the second recheck failing, one is gone and three remain.
  const Case kCases[] = {
      {"nothing to delete", 0, {}, {}, 0, ""},
      {"all deleted", 3, {}, {}, 3, ""},
      {"the third delete of five fails", 5, 3, {}, 2, "no deletes today"},
      {"the recheck before the second stops it", 4, {}, 2, 1, "someone else is pruning"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> ids;
    for (size_t i = 0; i < c.ids; ++i) ids.push_back(saved(i + 1).id);
    if (c.delete_fails) {
      store->fail_nth(Op::Remove, *c.delete_fails, Error::text("no deletes today"));
    }
    size_t rechecks = 0;
    auto recheck = [&]() -> Result<void> {
      // Rechecks are counted only in a case that sets `recheck_fails`; otherwise the first test
      // ends the condition.
      if (c.recheck_fails && ++rechecks == *c.recheck_fails) {
        return fail("someone else is pruning");
      }
      return {};
    };
    // Starts at 10 to show that `forget_named` adds to the counter rather than setting it: two
    // deletes make 12.
    std::atomic<uint64_t> removed{10};
    auto r = repo->forget_named(ids, recheck, removed);
    EXPECT_EQ(r.has_value(), c.error.empty());
    if (!r) {
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(removed.load(), 10 + c.removed);
    EXPECT_EQ(plain->list("snapshots/").value().size(), c.ids - c.removed);
    // Holds after a failure too: ids whose delete never happened are no longer known, though their
    // snapshots are still in storage.
    EXPECT_TRUE(repo->known_snapshots().empty());
    // Clears what a stopped prune left, so that the next case's count of stored objects starts
    // from none. Removing an id that is already gone has to succeed here.
    for (const std::string& id : ids) ASSERT_TRUE(plain->remove(snapshot_key(id)));
    store->clear();
  }
}

}  // namespace
}  // namespace ferrolune::repo::testing
