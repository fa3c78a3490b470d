/*
 * Checks the leases, sealed notes in storage by which computers sharing a backup keep a prune
 * apart from other work. Lease::take leaves a note and looks at the others, then either holds the
 * lease or takes its note back and fails with Busy. keep rewrites the note at intervals, and renew
 * rewrites it and checks the others again, which can end a lapse. LeaseTest plants notes through
 * `plain`, past the FaultyStore, so set faults and call counts concern only the code under test.
 * Time moves only when a test advances the fake clock or sets storage's offset.
 */
#include "core/repo/lease.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/error_kinds.h"
#include "tests/core/repo/handle_fixture.h"

namespace ferrolune::lease {
namespace {

using repo::testing::HandleTest;
using repo::testing::Op;

// Offsets of up to 120 s either way are ignored. Beyond that, own_time only moves forward and
// others_time only back: -121 gives now + 121 for own notes, 121 gives now - 121 for judging
// others. Either shift makes a note look younger, so a live lease isn't taken for a stale one.
TEST(LeaseClock, StorageCountsOnlyBeyondTheSkew) {
  constexpr uint64_t now = 1'700'000'000;
  struct Case {
    std::optional<int64_t> offset;  // this computer minus storage
    uint64_t own, others;
  } cases[] = {
      {std::nullopt, now, now},
      {120, now, now},
      {-120, now, now},
      {-121, now + 121, now},  // storage 121 s ahead: own time is storage's
      {121, now, now - 121},   // storage 121 s behind: others are judged by it
      {INT64_MIN, now + (uint64_t{1} << 63), now},
      {INT64_MAX, now, 0},
  };
  // The two extremes guard the arithmetic: INT64_MIN has no positive counterpart in int64_t, so
  // 2^63 must be added unsigned, and taking INT64_MAX from now has to stop at 0 instead of
  // wrapping.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset ? std::to_string(*c.offset) : "none");
    EXPECT_EQ(own_time(now, c.offset), c.own);
    EXPECT_EQ(others_time(now, c.offset), c.others);
  }
}

// A note reads from an object or from an array in field order. Unknown keys are skipped, while a
// missing or repeated field or an unknown kind of work is an error.
TEST(LeaseNote, ReadsBothFormsAndRefusesOthers) {
  keys::Keys keys = keys::Keys::generate();
  Note note{Work::Prune, "c0ffee", 42};
  Bytes sealed = seal_note(keys, note).value();
  EXPECT_EQ(open_note(keys, sealed).value(), note);
  // Pins the written text itself, so a change of field names or their order shows up here even if
  // reading still works.
  EXPECT_EQ(as_text(keys.open(kLeaseKind, sealed).value()),
            R"({"work":"Prune","computer":"c0ffee","time_unix":42})");

  struct Case {
    const char* json;
    const char* error;  // empty: reads as `note`
  } cases[] = {
      {R"(["Prune","c0ffee",42])", ""},
      {R"({"later":1,"time_unix":42,"work":"Prune","computer":"c0ffee"})", ""},
      {R"({"work":"Prune","computer":"c0ffee"})", "missing field `time_unix`"},
      {R"({"work":"Prune","work":"Prune","computer":"c0ffee","time_unix":42})",
       "duplicate field `work`"},
      {R"({"work":"Restore","computer":"c0ffee","time_unix":42})", "unknown variant `Restore`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Sealed with the right keys and kind, so a refusal can only come from the JSON.
    auto read = open_note(keys, keys.seal(kLeaseKind, as_bytes(c.json)));
    if (*c.error == 0) {
      ASSERT_TRUE(read) << read.error().full();
      EXPECT_EQ(*read, note);
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().full().find(c.error), std::string::npos) << read.error().full();
    }
  }
}

struct LeaseTest : HandleTest {
  // Another lease put straight into storage; gives its key.
  std::string plant_lease(Work work, const std::string& computer, uint64_t time) {
    // `time` goes into the note as given, so a test sets a note's age by what it subtracts from
    // now().
    std::string key = std::string(kLeasePrefix) + random::new_name();
    put(key, seal_note(keys, Note{work, computer, time}).value());
    return key;
  }
  std::vector<std::string> lease_keys() {
    std::vector<std::string> out;
    std::vector<store::ObjectInfo> listed = plain->list(kLeasePrefix).value();
    for (const auto& info : listed) out.push_back(info.key);
    return out;
  }
  uint64_t now() const { return clock.unix_seconds(); }
  const std::string other = std::string(32, 'e');
};

// A note is fresh at 1,799 s and stale from 1,800 s. Two backups get along at either age, while a
// fresh note stops the taker as soon as one side is a prune. A stale note stops nobody, but only a
// prune deletes it; a backup leaves it in place.
TEST_F(LeaseTest, DecisionAgainstAnotherComputer) {
  struct Case {
    Work mine, theirs;
    uint64_t age;
    bool busy, deleted;
  } cases[] = {
      {Work::Backup, Work::Backup, 0, false, false},
      {Work::Backup, Work::Backup, 1'800, false, false},
      {Work::Backup, Work::Prune, 1'799, true, false},
      {Work::Backup, Work::Prune, 1'800, false, false},
      {Work::Prune, Work::Backup, 1'799, true, false},
      {Work::Prune, Work::Backup, 1'800, false, true},
      {Work::Prune, Work::Prune, 1'799, true, false},
      {Work::Prune, Work::Prune, 1'800, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mine " << int(c.mine) << " theirs " << int(c.theirs)
                                      << " age " << c.age);
    std::string theirs = plant_lease(c.theirs, other, now() - c.age);
    auto lease = Lease::take(*repo, c.mine);
    if (c.busy) {
      ASSERT_FALSE(lease);
      EXPECT_TRUE(lease.error().is<control::Busy>()) << lease.error().full();
      // The refused lease took its own object back with it.
      EXPECT_EQ(lease_keys(), std::vector<std::string>{theirs});
    } else {
      ASSERT_TRUE(lease) << lease.error().full();
      EXPECT_EQ(stored(theirs), !c.deleted);
      EXPECT_TRUE(stored((*lease)->key()));
      // Drops the lease held inside the result, which removes its object from storage.
      lease->reset();
    }
    (void)plain->remove(theirs);
    // The planted note may be gone already, so the outcome of its removal is ignored. Storage must
    // be empty here, or the next case would meet a leftover.
    EXPECT_TRUE(lease_keys().empty());
  }
}

TEST_F(LeaseTest, TwoComputersBackingUpAtOnceBothHoldLeases) {
  repo::Repo::Ref b = open_elsewhere(dir / "b");
  auto first = Lease::take(*repo, Work::Backup).value();
  auto second = Lease::take(*b, Work::Backup).value();
  EXPECT_EQ(lease_keys().size(), 2u);
  // It is the first computer's backup that stands in the way; b's own lease wouldn't make b busy.
  EXPECT_TRUE(Lease::take(*b, Work::Prune).error().is<control::Busy>());
  second.reset();
  first.reset();
  EXPECT_TRUE(lease_keys().empty());
}

TEST_F(LeaseTest, StorageClockDecidesAgeBeyondTheSkew) {
  // Storage is 121 s behind: the prune note's age is judged by storage's
  // time, which makes 1,921 s by this clock only 1,800 s there.
  store->set_clock_offset(121);
  // One second short of that limit: the note is 1,920 s old by this clock and 1,799 s by
  // storage's, so it is still fresh.
  plant_lease(Work::Prune, other, now() - 1'800 - 121 + 1);
  EXPECT_TRUE(Lease::take(*repo, Work::Backup).error().is<control::Busy>());
  // 120 s is within the skew, so this clock counts again and the same note, at 1,920 s, is stale.
  store->set_clock_offset(120);
  EXPECT_TRUE(Lease::take(*repo, Work::Backup));
  // A note written ahead of this clock has age 0: fresh.
  store->set_clock_offset(std::nullopt);
  // A plain unsigned subtraction would wrap to a huge age and make this note look stale.
  plant_lease(Work::Prune, other, now() + 5'000);
  EXPECT_TRUE(Lease::take(*repo, Work::Backup).error().is<control::Busy>());
}

TEST_F(LeaseTest, PruneClearsThisComputersOtherLeasesAndIgnoresStrangers) {
  std::string old_own = plant_lease(Work::Backup, repo->computer_id(), now() - 10'000);
  std::string new_own = plant_lease(Work::Prune, repo->computer_id(), now());
  std::string foreign = std::string(kLeasePrefix) + random::new_name();
  // Sealed with keys of another backup, so it can't be opened here.
  put(foreign, keys::Keys::generate().seal(kLeaseKind, as_bytes("{}")));
  std::string odd = plant_lease(Work::Backup, other, now());
  // Overwrites a proper note with one that opens but names unknown work; a prune has to leave it
  // alone.
  put(odd, keys.seal(kLeaseKind, as_bytes(R"({"work":"Tidy","computer":"x","time_unix":0})")));
  // The note inside is a fresh prune by another computer and would make both takes below busy if
  // it counted. Its name is what keeps it out.
  std::string not_a_lease = std::string(kLeasePrefix) + std::string(32, 'A');
  put(not_a_lease, seal_note(keys, Note{Work::Prune, other, now()}).value());

  // This computer's own leases never make it busy, whatever their work.
  auto backup = Lease::take(*repo, Work::Backup).value();
  EXPECT_TRUE(stored(old_own) && stored(new_own));
  // Released first, as a prune clears this computer's other leases and would take this one too.
  backup.reset();
  auto prune = Lease::take(*repo, Work::Prune).value();
  EXPECT_FALSE(stored(old_own));
  EXPECT_FALSE(stored(new_own));
  EXPECT_TRUE(stored(prune->key()));
  EXPECT_TRUE(stored(foreign) && stored(odd) && stored(not_a_lease));
}

TEST_F(LeaseTest, LeaseGoneMeanwhileIsSkippedOtherReadFailuresAreTheError) {
  std::string theirs = plant_lease(Work::Prune, other, now());
  // Runs between the listing and the reads, so take has the key in its list but finds no object
  // behind it.
  store->after_list([&](std::string_view) { (void)plain->remove(theirs); });
  EXPECT_TRUE(Lease::take(*repo, Work::Backup));
  store->after_list(nullptr);

  plant_lease(Work::Backup, other, now());
  // A 500 doesn't tell whether the note is there or what it says. take has to pass the error on,
  // even though the note is a backup that wouldn't stop this one.
  store->answer(Op::Get, 500, std::string(kLeasePrefix));
  auto refused = Lease::take(*repo, Work::Backup);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().is<control::Busy>());
  store->clear();
  // Only the planted note is left, so a take that fails on a read also removes its own.
  EXPECT_EQ(lease_keys().size(), 1u);
}

// Each round makes 16 * 50 = 800 calls to keep. Right after the take none of them writes, at
// exactly kKeepEvery one does, and one second short of the next interval none does.
TEST_F(LeaseTest, KeepWritesOncePerIntervalFromManyThreads) {
  auto lease = Lease::take(*repo, Work::Backup).value();
  auto run_keepers = [&] {
    // The threads are joined when the vector goes away at the end of the lambda, so the counts
    // read after it are final.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&] {
        for (int k = 0; k < 50; ++k) lease->keep();
      });
    }
  };
  uint64_t puts = store->calls(Op::Put);
  run_keepers();
  EXPECT_EQ(store->calls(Op::Put), puts);
  clock.advance(std::chrono::seconds(kKeepEvery));
  run_keepers();
  EXPECT_EQ(store->calls(Op::Put), puts + 1);
  EXPECT_EQ(lease->written(), now());
  clock.advance(std::chrono::seconds(kKeepEvery - 1));
  run_keepers();
  EXPECT_EQ(store->calls(Op::Put), puts + 1);
}

TEST_F(LeaseTest, FailedKeepsLapseTheLeaseAndRenewRestoresIt) {
  auto lease = Lease::take(*repo, Work::Backup).value();
  uint64_t taken = lease->written();
  // The edge belongs to the living lease: at exactly kLapseAfter it still holds, one second later
  // it has lapsed.
  clock.advance(std::chrono::seconds(kLapseAfter));
  EXPECT_FALSE(lease->lapsed());
  store->answer(Op::Put, 503, std::string(kLeasePrefix));
  lease->keep();
  // keep reports no failure to its caller; it shows only in written() staying at the old time.
  EXPECT_EQ(lease->written(), taken);
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(lease->lapsed());

  // The next keep finds the silence too long, and says so for good.
  clock.advance(std::chrono::seconds(kKeepEvery));
  lease->keep();
  // A renewal whose write fails changes nothing.
  EXPECT_FALSE(lease->renew());
  EXPECT_EQ(lease->written(), taken);
  EXPECT_TRUE(lease->lapsed());
  store->clear();
  // One whose check of the others fails keeps the lapse.
  plant_lease(Work::Prune, other, now());
  EXPECT_TRUE(lease->renew().error().is<control::Busy>());
  // renew writes before it checks, so the note is new although the call failed. A recent written()
  // alone therefore doesn't mean the lease holds.
  EXPECT_EQ(lease->written(), now());
  EXPECT_TRUE(lease->lapsed());
  for (const auto& key : lease_keys()) {
    if (key != lease->key()) (void)plain->remove(key);
  }
  EXPECT_TRUE(lease->renew());
  EXPECT_FALSE(lease->lapsed());
}

TEST_F(LeaseTest, KeepThatWritesLateStillMarksTheLapse) {
  auto lease = Lease::take(*repo, Work::Backup).value();
  clock.advance(std::chrono::seconds(kLapseAfter + 1));
  lease->keep();  // written again, but after too long a silence
  EXPECT_EQ(lease->written(), now());
  // The lapse is remembered, not worked out from written(), which is current again here.
  EXPECT_TRUE(lease->lapsed());
}

}  // namespace
}  // namespace ferrolune::lease
