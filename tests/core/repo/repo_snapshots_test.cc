// Snapshots through the handle: listing and its cache, saving, the
// unsettled-snapshot protocol, and what the handle remembers meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/error_kinds.h"
#include "tests/core/repo/handle_fixture.h"

namespace ferrolune::repo::testing {
namespace {

using SnapshotsTest = HandleTest;

Error refused(uint16_t status) { return Error::of(store::Refused{status, "refused"}); }

TEST_F(SnapshotsTest, ListingSortsReadsAndRemembers) {
  Snapshot a = make(5), b = make(3), c = make(5), nameless = make(4);
  // Listing order is key order: equal numbers keep it.
  if (a.id > c.id) std::swap(a.id, c.id);
  for (const Snapshot& s : {a, b, c}) plant(s);
  Snapshot without_id = nameless;
  without_id.id.clear();
  plant(without_id, nameless.id);
  // Not ours: passed over without a trace.
  put("snapshots/" + std::string(32, 'A'), seal_snapshot(keys, make(9)).value());
  put("snapshots/" + std::string(31, 'a'), seal_snapshot(keys, make(9)).value());
  put("snapshots/notes.txt", as_bytes("hello"));
  // Ours, but not readable as what their names say.
  const std::string renamed = snapshot_key(std::string(32, '1'));
  const std::string foreign = snapshot_key(std::string(32, '2'));
  const std::string garbage = snapshot_key(std::string(32, '3'));
  put(renamed, seal_snapshot(keys, make(20)).value());
  put(foreign, seal_snapshot(keys::Keys::generate(), make(21)).value());
  put(garbage, keys.seal(kSnapshotKind, as_bytes("not json")));

  auto listed = repo->snapshots(false);
  ASSERT_TRUE(listed) << listed.error().full();
  EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{b.id, nameless.id, a.id, c.id}));
  EXPECT_EQ(listed->at(1), nameless);
  EXPECT_EQ(repo->unreadable_snapshots(), (std::vector<std::string>{renamed, foreign, garbage}));
  EXPECT_EQ(repo->high_seq(), 5u);
  EXPECT_EQ(note(note::kHighSeq), "5");
  EXPECT_EQ(repo->known_snapshots(), (std::set<std::string>{a.id, b.id, c.id, nameless.id}));
  EXPECT_EQ(parse_names(note(note::kKnownSnapshots)), repo->known_snapshots());
  EXPECT_TRUE(note(note::kKnownSnapshots).ends_with("\n"));

  // What no longer fails to read is no longer unreadable.
  ASSERT_TRUE(plain->remove(renamed));
  ASSERT_TRUE(repo->snapshots(true));
  EXPECT_EQ(repo->unreadable_snapshots(), (std::vector<std::string>{foreign, garbage}));
}

TEST_F(SnapshotsTest, CacheFetchesEachSnapshotOnceAndFollowsStorage) {
  Snapshot a = make(1), b = make(2);
  plant(a);
  plant(b);
  ASSERT_TRUE(repo->snapshots(true));
  const uint64_t gets = store->calls(Op::Get);
  EXPECT_EQ(repo->snapshots(true).value().size(), 2u);
  EXPECT_EQ(store->calls(Op::Get), gets);
  // Without the cache, storage is read as it is now.
  EXPECT_EQ(repo->snapshots(false).value().size(), 2u);
  EXPECT_EQ(store->calls(Op::Get), gets + 2);

  // A snapshot storage no longer lists leaves the cache: planted again with
  // other content, it is fetched anew.
  ASSERT_TRUE(plain->remove(snapshot_key(b.id)));
  EXPECT_EQ(ids_of(repo->snapshots(true).value()), (std::vector<std::string>{a.id}));
  Snapshot changed = b;
  changed.host = "other";
  plant(changed);
  EXPECT_EQ(repo->snapshots(true).value().back(), changed);
}

TEST_F(SnapshotsTest, DeletedBetweenListAndGetIsLeftOut) {
  Snapshot a = make(1), b = make(2);
  plant(a);
  plant(b);
  store->after_list([&](std::string_view) { (void)plain->remove(snapshot_key(b.id)); });
  auto listed = repo->snapshots(false);
  ASSERT_TRUE(listed) << listed.error().full();
  EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{a.id}));
  EXPECT_TRUE(repo->unreadable_snapshots().empty());
}

TEST_F(SnapshotsTest, AFailedListingChangesNothing) {
  Snapshot a = make(1);
  plant(a);
  ASSERT_TRUE(repo->snapshots(true));
  const std::string unreadable = snapshot_key(std::string(32, '1'));
  put(unreadable, Bytes(40));
  ASSERT_TRUE(repo->snapshots(true));
  Snapshot b = make(7);
  plant(b);

  const std::pair<Op, Error> kFailures[] = {
      {Op::List, Error::text("storage went away")},
      {Op::Get, Error::of(store::Unwell{"slow down"})},
      {Op::Get, refused(403)},
  };
  for (const auto& [op, error] : kFailures) {
    SCOPED_TRACE(error.message());
    store->fail_nth(op, 1, error);
    auto listed = repo->snapshots(true);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), error.message());
    EXPECT_EQ(repo->high_seq(), 1u);
    EXPECT_EQ(repo->known_snapshots(), (std::set<std::string>{a.id}));
    EXPECT_EQ(repo->unreadable_snapshots(), (std::vector<std::string>{unreadable}));
  }
  // The cache was left as it was: only the new snapshot is fetched.
  const uint64_t gets = store->calls(Op::Get);
  EXPECT_EQ(repo->snapshots(true).value().size(), 2u);
  EXPECT_EQ(store->calls(Op::Get), gets + 2);  // b, and the unreadable one again
}

// Forgetting while a listing is under way: the listing saw the snapshot in
// storage but must not add back what was forgotten, nor what was forgotten
// when storage was trusted anew.
TEST_F(SnapshotsTest, ForgettingDuringAListingWins) {
  Snapshot a = make(1), b = make(2);
  plant(a);
  ASSERT_TRUE(repo->snapshots(false));
  plant(b);
  const std::function<void()> kForgetting[] = {
      [&] { repo->forget_snapshots({b.id}); },
      [&] { ASSERT_TRUE(repo->trust_storage()); },
  };
  for (const auto& forget : kForgetting) {
    bool once = true;
    store->after_list([&](std::string_view) {
      if (std::exchange(once, false)) forget();
    });
    auto listed = repo->snapshots(false);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);
    EXPECT_FALSE(repo->known_snapshots().contains(b.id));
    store->clear();
  }
  // The next listing, with nothing forgotten meanwhile, remembers both.
  ASSERT_TRUE(repo->snapshots(true));
  EXPECT_EQ(repo->known_snapshots(), (std::set<std::string>{a.id, b.id}));
}

TEST_F(SnapshotsTest, SavingWritesTheObjectAndRemembersIt) {
  Snapshot s = make(4);
  ASSERT_TRUE(repo->save_named(s));
  EXPECT_EQ(open_snapshot(keys, s.id, plain->get(snapshot_key(s.id)).value()).value(), s);
  EXPECT_EQ(repo->high_seq(), 4u);
  EXPECT_EQ(repo->known_snapshots(), (std::set<std::string>{s.id}));
  EXPECT_EQ(note(note::kKnownSnapshots), s.id + "\n");

  // A put that fails leaves the memory as it was.
  Snapshot next = make(5);
  store->fail_nth(Op::Put, 1, Error::text("disk full"));
  auto r = repo->save_named(next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "disk full");
  EXPECT_EQ(repo->high_seq(), 4u);
  EXPECT_EQ(repo->known_snapshots(), (std::set<std::string>{s.id}));
}

TEST_F(SnapshotsTest, SavingWhereTheBackupIsGoneWritesNothing) {
  ASSERT_TRUE(plain->remove(kConfigKey));
  Snapshot s = make(1);
  const uint64_t puts = store->calls(Op::Put);
  auto r = repo->save_named(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "this backup isn't where it was, so nothing was written. Is its drive connected?");
  EXPECT_EQ(store->calls(Op::Put), puts);
  EXPECT_TRUE(plain->list("snapshots/").value().empty());
  EXPECT_EQ(repo->high_seq(), 0u);
}

TEST_F(SnapshotsTest, UnsettledNoteReadsOnlyAnIdAndANumber) {
  const std::string id(32, 'a');
  const std::pair<std::string, std::optional<std::pair<std::string, uint64_t>>> kCases[] = {
      {id + " 12", std::pair{id, 12}},
      {id + " +12", std::pair{id, 12}},
      {id + "12", std::nullopt},
      {id + " -12", std::nullopt},
      {id + " 12 more", std::nullopt},
      {id + " ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : kCases) {
    ASSERT_TRUE(write_note(state, note::kUnsettledSnapshot, keys, text));
    EXPECT_EQ(repo->unsettled(), want) << text;
  }
  // A note that does not open counts as none.
  fs::remove(state / note::kUnsettledSnapshot);
  EXPECT_EQ(repo->unsettled(), std::nullopt);
  ASSERT_TRUE(write_note(state, note::kUnsettledSnapshot, keys::Keys::generate(), id + " 1"));
  EXPECT_EQ(repo->unsettled(), std::nullopt);
}

TEST_F(SnapshotsTest, HighSeqRisesAndFallsOneStepAtATime) {
  struct Case {
    uint64_t start;
    bool raise;
    uint64_t seq;
    uint64_t want;
  };
  const Case kCases[] = {
      {3, true, 9, 9}, {9, true, 3, 9}, {9, false, 7, 9}, {7, false, 7, 6}, {0, false, 0, 0},
  };
  for (const Case& c : kCases) {
    repo->raise_high_seq(c.start);
    ASSERT_EQ(repo->high_seq(), c.start) << "from a fresh handle only";
    if (c.raise) {
      repo->raise_high_seq(c.seq);
    } else {
      repo->lower_high_seq(c.seq);
    }
    EXPECT_EQ(repo->high_seq(), c.want) << c.start << (c.raise ? " raised " : " lowered ") << c.seq;
    EXPECT_EQ(parse_decimal(note(note::kHighSeq)).value_or(0), c.want);
    ASSERT_TRUE(repo->trust_storage());
  }
}

TEST_F(SnapshotsTest, NewestOwnSnapshot) {
  const std::string mine = repo->computer_id();
  const std::string theirs(32, 'f');
  Snapshot m1 = make(1, mine), t2 = make(2, theirs), m3 = make(3, mine), t4 = make(4, theirs);
  // A snapshot without a computer id is owned by its computer name.
  Snapshot old = make(5, "x");
  old.install.clear();
  old.host = mine;
  struct Case {
    std::vector<Snapshot> list;
    std::optional<Snapshot> want;
  };
  const Case kCases[] = {
      {{m1, t2, m3, t4}, m3},
      {{t2, t4}, t4},
      {{m1, t4, old}, old},
      {{}, std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(repo->latest_of(c.list), c.want);
}

// The unsettled-snapshot protocol, each way a save can end. What the engine
// decides is played here by hand: save, then settle, take back or note the
// snapshot absent.
TEST_F(SnapshotsTest, UnsettledProtocolOutcomes) {
  // Saved and settled.
  Snapshot saved = make(1);
  repo->expect_snapshot(saved);
  EXPECT_EQ(repo->unsettled(), (std::pair{saved.id, uint64_t{1}}));
  ASSERT_TRUE(repo->save_named(saved));
  repo->snapshot_settled();
  EXPECT_FALSE(has_note(note::kUnsettledSnapshot));
  repo->snapshot_settled();  // a second time is no failure

  // The save failed: the note names it, storage lacks it, it is absent.
  Snapshot lost = make(2);
  repo->expect_snapshot(lost);
  store->fail_nth(Op::Put, 1, Error::text("cable pulled"));
  ASSERT_FALSE(repo->save_named(lost));
  repo->raise_high_seq(2);  // as if another listing had seen it meanwhile
  auto noted = repo->unsettled();
  ASSERT_TRUE(noted);
  EXPECT_EQ(noted->first, lost.id);
  repo->snapshot_absent(noted->first, noted->second);
  EXPECT_EQ(repo->high_seq(), 1u);
  EXPECT_FALSE(has_note(note::kUnsettledSnapshot));

  // Saved, but it needs data the index lacks: taken back.
  Snapshot broken = make(2);
  repo->expect_snapshot(broken);
  ASSERT_TRUE(repo->save_named(broken));
  ASSERT_TRUE(repo->take_back_snapshot(broken));
  EXPECT_FALSE(stored(snapshot_key(broken.id)));
  EXPECT_EQ(read_marker(keys, plain->get(marker_key(broken.id)).value()),
            (Marker{Marker::TakenBack{broken.id, 2}}));
  EXPECT_EQ(repo->high_seq(), 1u);
  EXPECT_EQ(repo->known_snapshots(), (std::set<std::string>{saved.id}));
  EXPECT_FALSE(has_note(note::kUnsettledSnapshot));
  EXPECT_EQ(ids_of(repo->snapshots(false).value()), (std::vector<std::string>{saved.id}));
}

TEST_F(SnapshotsTest, TakingBackWhenStorageFails) {
  // Storage that refuses the marker: the snapshot goes all the same.
  Snapshot refused_marker = make(1);
  repo->expect_snapshot(refused_marker);
  ASSERT_TRUE(repo->save_named(refused_marker));
  store->fail_nth(Op::Put, 1, refused(403));
  ASSERT_TRUE(repo->take_back_snapshot(refused_marker));
  EXPECT_FALSE(stored(snapshot_key(refused_marker.id)));
  EXPECT_FALSE(stored(marker_key(refused_marker.id)));
  EXPECT_FALSE(has_note(note::kUnsettledSnapshot));

  // Storage that is unwell: nothing changes, the note stays for next time.
  Snapshot s = make(1);
  repo->expect_snapshot(s);
  ASSERT_TRUE(repo->save_named(s));
  store->fail_nth(Op::Put, 1, Error::of(store::Unwell{"try later"}));
  ASSERT_FALSE(repo->take_back_snapshot(s));
  EXPECT_TRUE(stored(snapshot_key(s.id)));
  EXPECT_EQ(repo->high_seq(), 1u);
  EXPECT_TRUE(repo->known_snapshots().contains(s.id));
  EXPECT_TRUE(has_note(note::kUnsettledSnapshot));

  // The delete fails: marker left, snapshot forgotten, note kept.
  store->fail_nth(Op::Remove, 1, Error::text("no deletes today"));
  auto r = repo->take_back_snapshot(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no deletes today");
  EXPECT_TRUE(stored(marker_key(s.id)));
  EXPECT_TRUE(stored(snapshot_key(s.id)));
  EXPECT_FALSE(repo->known_snapshots().contains(s.id));
  EXPECT_EQ(repo->high_seq(), 0u);
  EXPECT_EQ(repo->unsettled(), (std::pair{s.id, uint64_t{1}}));

  // Tried again once the object is gone anyway: deleting nothing succeeds.
  ASSERT_TRUE(plain->remove(snapshot_key(s.id)));
  ASSERT_TRUE(repo->take_back_snapshot(s));
  EXPECT_FALSE(has_note(note::kUnsettledSnapshot));
}

// One computer saves through the unsettled protocol; a second computer, with
// a state folder of its own, lists it.
TEST_F(SnapshotsTest, AnotherComputerListsWhatWasSaved) {
  Snapshot s = make(1);
  repo->expect_snapshot(s);
  ASSERT_TRUE(repo->save_named(s));
  repo->snapshot_settled();
  Repo::Ref other = open_elsewhere(dir / "state-b");
  ASSERT_TRUE(other);
  auto listed = other->snapshots(false);
  ASSERT_TRUE(listed) << listed.error().full();
  EXPECT_EQ(*listed, std::vector<Snapshot>{s});
  EXPECT_EQ(other->latest_of(*listed), s);  // nothing of its own yet
  EXPECT_EQ(other->known_snapshots(), (std::set<std::string>{s.id}));
}

// Listings, saves, forgetting and trusting storage from several threads at
// once: each takes its locks alone and briefly, so none waits on another for
// ever, and what ends up known was really saved.
TEST_F(SnapshotsTest, ManyThreadsAtOnce) {
  constexpr int kRounds = 20;
  std::mutex saved_mutex;
  std::set<std::string> saved;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        Snapshot s = make(t * kRounds + i + 1);
        {
          std::lock_guard lock(saved_mutex);
          saved.insert(s.id);
        }
        EXPECT_TRUE(repo->save_named(s));
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(repo->snapshots(i % 2 == 0));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      repo->forget_snapshots({});
      (void)repo->rollback({});
      if (i % 5 == 0) {
        EXPECT_TRUE(repo->trust_storage());
      }
    }
  });
  threads.clear();
  for (const std::string& id : repo->known_snapshots()) EXPECT_TRUE(saved.contains(id));
  auto listed = repo->snapshots(false);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), saved.size());
  EXPECT_EQ(repo->high_seq(), 2u * kRounds);
}

TEST(BootAndUptime, BootSessionAndSecondsSinceBoot) {
  ferrolune::testing::TempDir dir;
  platform::FakeClock clock;
  clock.advance(std::chrono::milliseconds(41'999));
  const std::string boot = "0b6f6ea1-3c84-4e63-bc2a-7d0b5d1b1a4e";
  std::ofstream(dir / "boot_id") << boot << "\n";
  EXPECT_EQ(boot_and_uptime(dir / "boot_id", clock), (std::pair{boot + ".0", uint64_t{42}}));
  std::ofstream(dir / "empty") << "\n";
  EXPECT_EQ(boot_and_uptime(dir / "empty", clock), std::nullopt);
  EXPECT_EQ(boot_and_uptime(dir / "missing", clock), std::nullopt);
  // This machine's own.
  auto real = boot_and_uptime(platform::kBootIdFile, platform::system_clock());
  ASSERT_TRUE(real);
  EXPECT_TRUE(real->first.ends_with(".0")) << real->first;
}

}  // namespace
}  // namespace ferrolune::repo::testing
