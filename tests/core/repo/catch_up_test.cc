// Two or three computers, each with a state folder of its own, sharing one
// backup: on the local-folder store, and the main cases again on s3rver.
#include <gtest/gtest.h>

#include <fstream>

#include <random>
#include <thread>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "base/random.h"
#include "core/index/segment_object.h"
#include "core/repo/catch_up.h"
#include "core/repo/lease.h"
#include "core/repo/pack_tails.h"
#include "core/repo/repo.h"
#include "core/store/http_store.h"
#include "core/store/local.h"
#include "tests/core/pack/pack_test_util.h"
#include "tests/core/repo/blob_fixture.h"
#include "tests/core/repo/handle_fixture.h"
#include "tests/support/faulty_store.h"
#include "tests/support/path_signer.h"
#include "tests/support/s3rver.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::repo {
namespace {

namespace fs = std::filesystem;
using ferrolune::testing::FaultyStore;
using ferrolune::testing::Op;
using ferrolune::testing::PathBucket;
using ferrolune::testing::PathSigner;
using ferrolune::testing::S3rver;
using testing::copy_of;
using testing::StoredPack;
using namespace std::chrono_literals;

const Check kGoOn = [] { return Result<void>(); };

// One s3rver for the whole program, started at the first use.
S3rver& s3rver() {
  static std::unique_ptr<S3rver> server = S3rver::start({"ferrolune"});
  return *server;
}

// All stores share one server and one bucket. The random prefix keeps the objects of one test out
// of the listings of another.
std::shared_ptr<store::Store> s3_store() {
  std::string prefix = random::new_name() + "/";
  return std::make_shared<store::http::HttpStore<PathSigner>>(
      PathSigner(PathBucket{s3rver().endpoint(), "ferrolune", prefix}), prefix,
      std::chrono::seconds(60), std::chrono::milliseconds(10));
}

enum class Backend { Local, S3 };

struct ShareTest : ::testing::Test {
  explicit ShareTest(Backend backend = Backend::Local) {
    if (backend == Backend::S3) {
      // Without a server the test is skipped, unless one is required; then setup goes on, so that
      // the lack of it is not passed over in silence. The early return leaves `plain`, `store` and
      // `a` null.
      if (auto why = S3rver::unavailable()) {
        if (!S3rver::required()) {
          skipped = *why;
          return;
        }
      }
      plain = s3_store();
    } else {
      fs::create_directory(dir / "backup");
      plain = store::local::open(dir / "backup", false);
    }
    // Two ways to one backup: the computers go through `store`, which counts and injects faults,
    // and the tests arrange and inspect through `plain`.
    store = std::make_shared<FaultyStore>(plain);
    a = waiting_fake(Repo::init(store, copy_of(keys), dir / "a", clock).value());
  }

  Repo::Ref waiting_fake(Repo::Ref r) {
    // Waits run on the fake sleeper, which moves the fake clock, so a wait of five seconds takes
    // no real time.
    r->use_sleeper(sleeper);
    return r;
  }
  // Another computer on the same backup.
  Repo::Ref computer(const std::string& name) {
    // The 32-character id repeats the first letter of the name, so "b" gives 32 times b. Names
    // must not be empty and should differ in that letter. Using a name again reopens the same
    // state folder as the same computer.
    auto r = Repo::open_on(store, copy_of(keys), dir / name, std::string(32, name[0]), clock);
    EXPECT_TRUE(r) << r.error().full();
    return r ? waiting_fake(*r) : nullptr;
  }

  // A pack of `n` fresh blobs, stored.
  StoredPack stored_pack(size_t n = 3, pack::Tier tier = pack::Tier::Hot, size_t len = 100) {
    std::vector<Bytes> blobs;
    for (size_t i = 0; i < n; ++i) blobs.push_back(testing::random_blob(len));
    StoredPack p = testing::build_pack(keys, tier, std::move(blobs));
    // The pack is stored but no segment names it, so an index learns of it only from a segment
    // written later or from the pack's own table.
    put(store::pack_key(tier, p.record.id), p.bytes);
    return p;
  }
  // Writes beneath the faulty store, so the put meets no injected fault and is missing from its
  // call counts.
  void put(std::string_view key, ByteView bytes) {
    control::Control control;
    ASSERT_TRUE(plain->put(key, bytes, pack::Tier::Meta, control));
  }
  // Whether `r` finds every blob of `p` in p's own pack.
  static bool finds(const Repo& r, const StoredPack& p) {
    for (const pack::PackEntry& e : p.record.entries) {
      std::optional<index::Loc> at = r.index()->get(e.id);
      if (!at) return false;
      // A Loc gives the pack as this index numbers it. Only the id looked up from it can be
      // compared with the stored pack.
      std::optional<index::PackInfo> info = r.index()->pack(at->pack);
      if (!info || info->id != p.record.id) return false;
    }
    return true;
  }
  // Names without the prefix, in listing order. Tests that take at(0) do so while a single segment
  // is stored.
  std::vector<std::string> segment_names() {
    std::vector<std::string> names;
    std::vector<store::ObjectInfo> listed = plain->list(index::kSegmentPrefix).value();
    for (const auto& info : listed) names.emplace_back(segment_name(info.key));
    return names;
  }
  // A prune on computer `r`: one new segment for `kept`, its note naming
  // the segments it replaces, then those deleted.
  void prune_segments(Repo& r, const std::vector<index::SegmentPack>& kept, bool leave_note) {
    // The names are listed before the new segment is put; listed afterwards, it would be named in
    // the note and deleted with the rest. Deletion comes last, so the kept packs are at no moment
    // without a segment.
    std::vector<std::string> old = segment_names();
    ASSERT_TRUE(r.put_segment(random::new_name(), kept));
    if (leave_note) {
      ASSERT_TRUE(r.leave_prune_note(PruneNote{{}, old}));
    }
    for (const std::string& name : old) ASSERT_TRUE(plain->remove(index::segment_key(name)));
  }
  // Reads the list from the state folder rather than from the open Repo, so it shows what a later
  // opening would find.
  std::set<std::string> seen_of(const Repo& r) {
    auto s = index::SeenSegments::load(r.state_folder() / "segments").names();
    return {s.begin(), s.end()};
  }

  std::optional<std::string> skipped;
  ferrolune::testing::TempDir dir;
  std::shared_ptr<store::Store> plain;
  std::shared_ptr<FaultyStore> store;
  keys::Keys keys = keys::Keys::generate();
  platform::FakeClock clock{1'700'000'000};
  platform::FakeSleeper sleeper{clock};
  // Declared last so that it is destroyed first, while the clock, the sleeper and the folders it
  // uses still exist.
  Repo::Ref a;
};

// The cases that run on both stores.
struct OnStore : ShareTest, ::testing::WithParamInterface<Backend> {
  OnStore() : ShareTest(GetParam()) {}
  // The skip has to happen here, before a test body uses the null `a` of a skipped setup.
  void SetUp() override {
    if (skipped) GTEST_SKIP() << *skipped;
  }
};

TEST_P(OnStore, SecondComputerFindsBlobsAfterCatchingUpOnce) {
  // Opened before the segment is written, so the blobs can reach it only by catching up.
  Repo::Ref b = computer("b");
  StoredPack p = stored_pack();
  ASSERT_TRUE(a->write_segment(std::vector{p.record}));
  EXPECT_FALSE(finds(*b, p));
  ASSERT_TRUE(b->catch_up_with(kGoOn));
  EXPECT_TRUE(finds(*b, p));
  EXPECT_EQ(seen_of(*b), seen_of(*a));
  uint64_t gets = store->calls(Op::Get);
  ASSERT_TRUE(b->catch_up_with(kGoOn));
  EXPECT_EQ(store->calls(Op::Get), gets);  // folded once only
  EXPECT_FALSE(b->compacted_since().value());
}

TEST_P(OnStore, InterleavedComputersAgreeWithAFreshOne) {
  Repo::Ref b = computer("b");
  std::vector<StoredPack> written;
  // A fixed seed gives the same rounds on each run, so a failure can be repeated from the round
  // number it prints.
  std::mt19937 rng(12);
  for (int round = 0; round < 50; ++round) {
    // An odd draw picks a, an even one b. The next draw chooses between catching up, writing a
    // segment and restating the index.
    Repo& who = rng() % 2 ? *a : *b;
    switch (rng() % 3) {
      case 0:
        ASSERT_TRUE(who.catch_up_with(kGoOn)) << round;
        break;
      case 1: {
        // A blob another computer also has lands in a second pack.
        std::vector<Bytes> blobs = {testing::random_blob(50)};
        if (!written.empty()) blobs.push_back(written[rng() % written.size()].blobs[0]);
        StoredPack p = testing::build_pack(keys, pack::Tier::Hot, blobs);
        put(store::pack_key(pack::Tier::Hot, p.record.id), p.bytes);
        ASSERT_TRUE(who.write_segment(std::vector{p.record})) << round;
        written.push_back(std::move(p));
        break;
      }
      default:
        ASSERT_TRUE(who.restate_index()) << round;
    }
  }
  ASSERT_TRUE(a->catch_up_with(kGoOn));
  ASSERT_TRUE(b->catch_up_with(kGoOn));
  // Opened only now, with an empty state folder, c learns everything from storage in one go and
  // serves as the yardstick for the other two.
  Repo::Ref c = computer("c");
  for (const StoredPack& p : written) {
    for (const Repo::Ref& r : {a, b, c}) {
      // Asks only that the blob is found, not in which pack, since a shared blob lies in several
      // and any of them will do.
      for (const pack::PackEntry& e : p.record.entries) ASSERT_TRUE(r->index()->get(e.id));
    }
  }
  EXPECT_EQ(seen_of(*a), seen_of(*c));
  EXPECT_EQ(seen_of(*b), seen_of(*c));
  EXPECT_EQ(a->index()->pack_count(), c->index()->pack_count());
}

TEST_P(OnStore, SegmentsPrunedUnderANoteMakeTheOthersRebuild) {
  Repo::Ref b = computer("b");
  StoredPack first = stored_pack();
  StoredPack second = stored_pack();
  ASSERT_TRUE(a->write_segment(std::vector{first.record}));
  ASSERT_TRUE(a->write_segment(std::vector{second.record}));
  ASSERT_TRUE(b->catch_up_with(kGoOn));
  // The prune drops `first` and keeps `second` in a segment of its own.
  prune_segments(*a, {second.record}, true);
  EXPECT_TRUE(b->compacted_since().value());
  ASSERT_TRUE(b->catch_up_with(kGoOn));
  EXPECT_FALSE(b->compacted_since().value());
  EXPECT_TRUE(finds(*b, second));
  // Folding in the new segment would only add to the index. That this blob is gone shows that the
  // index was built anew.
  EXPECT_FALSE(b->index()->get(first.record.entries[0].id));
  EXPECT_EQ(seen_of(*b), std::set<std::string>{segment_names().at(0)});
  EXPECT_TRUE(b->vanished().empty());
  EXPECT_FALSE(fs::exists(b->state_folder() / note::kVanishedSegments));
  // No side folder outlives the rebuild.
  for (const auto& entry : fs::directory_iterator(b->state_folder())) {
    EXPECT_FALSE(names::is_side_folder(entry.path().filename().string()));
  }
}

TEST_P(OnStore, TablesOfPacksStandInForASegmentThatDoesNotOpen) {
  StoredPack p = stored_pack();
  std::string name = random::new_name();
  // Sealed with a key set that the backup does not use. The name is well formed, so the segment is
  // read but cannot be opened.
  put(index::segment_key(name), index::seal_segment(keys::Keys::generate(),
                                                    std::vector{p.record}).value());
  Repo::Ref b = computer("b");
  EXPECT_EQ(b->unreadable(), std::vector{index::segment_key(name)});
  // A segment that does not open is listed as unreadable and is not counted as seen.
  EXPECT_TRUE(seen_of(*b).empty());
  EXPECT_FALSE(finds(*b, p));
  ASSERT_TRUE(b->fill_from_packs(*b->index(), kGoOn));
  EXPECT_TRUE(finds(*b, p));
}

INSTANTIATE_TEST_SUITE_P(Stores, OnStore, ::testing::Values(Backend::Local, Backend::S3),
                         [](const auto& info) {
                           // Named after the store, so a failing case says which one it ran on.
                           return info.param == Backend::Local ? "LocalFolder" : "S3rver";
                         });

// ---- On the local-folder store alone ----

TEST_F(ShareTest, OnlyExactNamesCountAsSegments) {
  StoredPack p = stored_pack();
  // Sealed with the right keys, so nothing but the name can keep these objects from being folded
  // in. The names are one character short, one too long, and of the right length in capitals.
  Bytes sealed = index::seal_segment(keys, std::vector{p.record}).value();
  for (std::string name : {std::string(31, 'a'), std::string(33, 'a'), std::string(32, 'A')}) {
    put(std::string(index::kSegmentPrefix) + name, sealed);
  }
  Repo::Ref b = computer("b");
  EXPECT_FALSE(finds(*b, p));
  EXPECT_TRUE(seen_of(*b).empty());
  EXPECT_EQ(store->calls(Op::Get) > 0, true);
  uint64_t gets = store->calls(Op::Get);
  // Restating and catching up both list the segments again, yet neither may get an object with
  // such a name.
  ASSERT_TRUE(b->restate_index());
  ASSERT_TRUE(b->catch_up_with(kGoOn));
  EXPECT_EQ(store->calls(Op::Get), gets);
}

TEST_F(ShareTest, SegmentsGoneOrNamingGonePacks) {
  StoredPack kept = stored_pack();
  StoredPack gone = stored_pack();
  // The segment written next still names this pack, so the index has to leave its blobs out
  // although the segment itself is good.
  ASSERT_TRUE(plain->remove(store::pack_key(pack::Tier::Hot, gone.record.id)));
  ASSERT_TRUE(a->write_segment(std::vector{kept.record, gone.record}));
  std::string written = segment_names().at(0);
  // A segment deleted between the listing and its read is passed over.
  StoredPack late = stored_pack();
  std::string late_name = random::new_name();
  ASSERT_TRUE(a->put_segment(late_name, std::vector{late.record}));
  // The hook runs once the listing is made, so the listing names the late segment while its get
  // finds nothing.
  store->after_list([&](std::string_view prefix) {
    if (prefix == index::kSegmentPrefix) (void)plain->remove(index::segment_key(late_name));
  });
  Repo::Ref b = computer("b");
  store->after_list(nullptr);
  EXPECT_TRUE(finds(*b, kept));
  EXPECT_FALSE(b->index()->get(gone.record.entries[0].id));
  EXPECT_FALSE(finds(*b, late));
  // The late segment is neither seen nor, by the next check, unreadable: it leaves no trace in the
  // state folder.
  EXPECT_EQ(seen_of(*b), std::set<std::string>{written});
  EXPECT_TRUE(b->unreadable().empty());
}

TEST_F(ShareTest, RottenPacksAreFoldedLast) {
  std::vector<Bytes> shared = {testing::random_blob(80)};
  Bytes own = testing::random_blob(90);
  StoredPack rotten = testing::build_pack(keys, pack::Tier::Hot, {shared[0], own});
  put(store::pack_key(pack::Tier::Hot, rotten.record.id), rotten.bytes);
  StoredPack sound = testing::build_pack(keys, pack::Tier::Hot, shared);
  put(store::pack_key(pack::Tier::Hot, sound.record.id), sound.bytes);
  // The rotten pack comes first in the segment, so taking the packs in the order written would
  // place the shared blob in it.
  ASSERT_TRUE(a->write_segment(std::vector{rotten.record, sound.record}));
  Repo::Ref b = computer("b");
  b->add_rotten(std::vector{rotten.record.id});
  ASSERT_TRUE(b->restate_index());
  // The blob must be in the index, since both lookups are dereferenced without a check.
  auto at = [&](const Bytes& blob) {
    return b->index()->pack(b->index()->get(ferrolune::testing::blob_id_of(keys, blob))->pack)->id;
  };
  EXPECT_EQ(at(shared[0]), sound.record.id);
  // A rotten pack is put last, not left out: a blob that no other pack holds is still placed in
  // it.
  EXPECT_EQ(at(own), rotten.record.id);
}

TEST_F(ShareTest, SegmentLostWithoutANoteIsRecordedAsVanished) {
  Repo::Ref b = computer("b");
  StoredPack p = stored_pack();
  ASSERT_TRUE(a->write_segment(std::vector{p.record}));
  ASSERT_TRUE(b->catch_up_with(kGoOn));
  std::string lost = segment_names().at(0);
  // No note is left, so to b the old segment is simply gone. The new one names the same pack,
  // which keeps the blobs in reach.
  prune_segments(*a, {p.record}, false);
  ASSERT_TRUE(b->catch_up_with(kGoOn));
  EXPECT_EQ(b->vanished(), std::vector{lost});
  // The loss is also written to a note in the state folder, which is how the reopened computer
  // below still knows of it.
  EXPECT_EQ(read_note(b->state_folder(), note::kVanishedSegments, keys), lost);
  EXPECT_TRUE(finds(*b, p));
  // The opening of a computer that saw it finds the same.
  b.reset();
  Repo::Ref again = computer("b");
  EXPECT_EQ(again->vanished(), std::vector{lost});
}

// What a power cut leaves at the end of the seen list is no segment, so
// the next opening finds nothing gone from storage.
TEST_F(ShareTest, ATornSeenListMakesNoSegmentLookVanished) {
  StoredPack p = stored_pack();
  ASSERT_TRUE(a->write_segment(std::vector{p.record}));
  const std::string name = segment_names().at(0);
  // As long as one name and its line end: 33 bytes for a name of 32. The first case drops one zero
  // and adds a real line end, which makes a line of just the right length that is still no name.
  const std::string zeros(name.size() + 1, '\0');
  struct Case {
    const char* what;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"a line of zeros", zeros.substr(1) + "\n"},
      {"zeros without a line end", zeros},
      {"a partial last line", name.substr(0, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Repo::Ref b = computer("b");
    ASSERT_TRUE(finds(*b, p));
    // Closed before the file is touched, as after a power cut, so that the tail is met by an
    // opening and not by a running Repo.
    b.reset();
    // The temporary stream closes at the end of the statement, so the tail is in the file before
    // the next opening reads it.
    std::ofstream(dir / "b" / "segments", std::ios::binary | std::ios::app) << c.tail;
    b = computer("b");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->vanished().empty());
    EXPECT_TRUE(finds(*b, p));
    // The list is back to the one real name, so the next case starts from the same state.
    EXPECT_EQ(seen_of(*b), std::set<std::string>{name});
  }
}

TEST_F(ShareTest, OpeningAfterALossStartsTheIndexAfresh) {
  StoredPack dropped = stored_pack();
  ASSERT_TRUE(a->write_segment(std::vector{dropped.record}));
  Repo::Ref b = computer("b");
  ASSERT_TRUE(finds(*b, dropped));
  b.reset();
  StoredPack kept = stored_pack();
  // Pruned while b is closed. Its saved index still holds the dropped pack, and the opening itself
  // has to notice that the segment behind it is gone.
  prune_segments(*a, {kept.record}, true);
  b = computer("b");
  EXPECT_TRUE(finds(*b, kept));
  EXPECT_FALSE(b->index()->get(dropped.record.entries[0].id));
  EXPECT_TRUE(b->vanished().empty());
}

TEST_F(ShareTest, RebuildWaitsForReadersUntilItsDeadline) {
  Repo::Ref b = computer("b");
  StoredPack p = stored_pack();
  ASSERT_TRUE(a->write_segment(std::vector{p.record}));
  ASSERT_TRUE(b->catch_up_with(kGoOn));
  // The note makes b rebuild, and a rebuild has to replace the index that the reader below is
  // holding.
  prune_segments(*a, {p.record}, true);

  std::shared_lock reader(b->work_lock());
  uint64_t checks = 0;
  Check counting = [&] {
    ++checks;
    return Result<void>();
  };
  auto started = clock.monotonic();
  auto waited = b->catch_up_with(counting);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().is<control::Busy>()) << waited.error().full();
  // Time passes only through the fake sleeper. Five seconds in sleeps of at most 100 ms take 5000
  // / 100 = 50 sleeps or more, hence at least 50 checks.
  EXPECT_EQ(clock.monotonic() - started, 5s);
  EXPECT_EQ(sleeper.longest(), 100ms);
  EXPECT_GE(checks, 50u);

  uint64_t sleeps = sleeper.sleeps();
  EXPECT_TRUE(b->catch_up_for_prune(kGoOn).error().is<control::Busy>());
  // The catch-up for a prune gives up at once when the backup is in use: the count of sleeps has
  // not moved.
  EXPECT_EQ(sleeper.sleeps(), sleeps);

  // A stopped job ends the wait with its own failure.
  control::Control job;
  job.stop();
  EXPECT_TRUE(b->catch_up_with([&] { return job.checkpoint(); }).error().is<control::Stopped>());
  reader.unlock();
  // The refused attempts did no harm: once the reader lets go, the same rebuild succeeds.
  ASSERT_TRUE(b->catch_up_for_prune(kGoOn));
  EXPECT_TRUE(finds(*b, p));
}

TEST_F(ShareTest, SideIndexAdoptedOnlyWhenNothingHoldsTheBackup) {
  StoredPack p = stored_pack();
  ASSERT_TRUE(a->write_segment(std::vector{p.record}));
  Repo::Ref b = computer("b");
  auto rebuilt = b->rebuild_index(kGoOn);
  ASSERT_TRUE(rebuilt) << rebuilt.error().full();
  // Held by pointer so that the test can end its life early and see what becomes of its folder.
  auto side = std::make_unique<SideIndex>(std::move(*rebuilt));
  fs::path folder = side->folder();
  EXPECT_TRUE(fs::exists(folder));
  {
    std::shared_lock reader(b->work_lock());
    auto deadline = clock.monotonic() + 1s;
    EXPECT_TRUE(b->adopt_side_index(*side, deadline).error().is<control::Busy>());
    EXPECT_EQ(sleeper.longest(), 10ms);
  }
  // The deadline is now, which is enough when no lock is held: the adoption succeeds without a
  // wait.
  ASSERT_TRUE(b->adopt_side_index(*side, clock.monotonic()));
  EXPECT_TRUE(finds(*b, p));
  side.reset();
  // The side index takes its folder with it when destroyed, even after it was adopted.
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ShareTest, HoldForBackupWaitsForAPruneAndStopsWithItsJob) {
  // Nothing clears this flag, so the hold can end only through the job, which the third sleep
  // stops.
  a->prune_running() = true;
  uint64_t puts = store->calls(Op::Put);
  control::Control job;
  sleeper.on_sleep([&](uint64_t n) {
    if (n == 3) job.stop();
  });
  auto held = a->hold_for_backup(job);
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().is<control::Stopped>()) << held.error().full();
  EXPECT_EQ(sleeper.sleeps(), 3u);
  EXPECT_EQ(sleeper.longest(), 200ms);
  // While it waits the hold puts nothing: there is no lease in storage, and the put count is
  // unchanged.
  EXPECT_TRUE(plain->list(lease::kLeasePrefix).value().empty());
  EXPECT_EQ(store->calls(Op::Put), puts);
}

TEST_F(ShareTest, HoldForBackupSendsHeldSegmentsCatchesUpAndKeepsPrunesOut) {
  Repo::Ref b = computer("b");
  StoredPack theirs = stored_pack();
  ASSERT_TRUE(b->write_segment(std::vector{theirs.record}));
  StoredPack held = stored_pack();
  std::string name = random::new_name();
  // Kept back under a name of its own, which lets the test look for exactly this segment once the
  // hold is taken.
  ASSERT_TRUE(a->hold_segment(name, std::vector{held.record}));
  control::Control job;
  {
    auto hold = a->hold_for_backup(job);
    ASSERT_TRUE(hold) << hold.error().full();
    EXPECT_TRUE(finds(*a, theirs));
    EXPECT_TRUE(plain->get(index::segment_key(name)));
    EXPECT_TRUE(plain->get(hold->lease->key()));
    // While the hold lives, its grip on the work lock keeps a prune on this computer out, and its
    // lease does the same for other computers.
    std::unique_lock prune(a->work_lock(), std::try_to_lock);
    EXPECT_FALSE(prune.owns_lock());
    // Another computer's prune meets the lease.
    EXPECT_TRUE(lease::Lease::take(*b, lease::Work::Prune).error().is<control::Busy>());
  }
  // Leaving the block destroyed the hold, and its lease went from storage with it.
  EXPECT_TRUE(plain->list(lease::kLeasePrefix).value().empty());
}

TEST_F(ShareTest, PruneThatBeginsDuringTheHoldSendsThePassBackToWaiting) {
  // The flag goes up during the segment listing, after the first look at it has passed, so the
  // hold has to look again before it returns.
  store->after_list([&](std::string_view prefix) {
    if (prefix == index::kSegmentPrefix) a->prune_running() = true;
  });
  control::Control job;
  sleeper.on_sleep([&](uint64_t) { job.stop(); });
  auto held = a->hold_for_backup(job);
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().is<control::Stopped>()) << held.error().full();
  // One sleep shows that the pass returned to waiting. The lease and the work lock must both have
  // been released by then, as the next checks ask.
  EXPECT_EQ(sleeper.sleeps(), 1u);
  EXPECT_TRUE(plain->list(lease::kLeasePrefix).value().empty());
  std::unique_lock prune(a->work_lock(), std::try_to_lock);
  EXPECT_TRUE(prune.owns_lock());
}

TEST_F(ShareTest, LeaseWritesNeverUseTheJobsRunControl) {
  // A stopped job's control would end any put made with it.
  control::Control job;
  job.stop();
  auto hold = a->hold_for_backup(job);
  ASSERT_TRUE(hold) << hold.error().full();
  // Moves the clock on by one full keeping interval, so that keep() is due to write. The time it
  // records must then be the present one.
  clock.advance(std::chrono::seconds(lease::kKeepEvery));
  hold->lease->keep();
  EXPECT_EQ(hold->lease->written(), clock.unix_seconds());
  EXPECT_TRUE(hold->lease->renew());
}

TEST_F(ShareTest, HoldForBackupLetsItsLeaseGoWhenCatchingUpFails) {
  // The prefix limits the fault to gets of segments, so the lease can still be written and taken
  // away.
  store->answer(Op::Get, 500, std::string(index::kSegmentPrefix));
  StoredPack p = stored_pack();
  // Gives the catch-up a segment to get; with nothing new to read, the fault would not be met.
  ASSERT_TRUE(a->put_segment(random::new_name(), std::vector{p.record}));
  control::Control job;
  EXPECT_FALSE(a->hold_for_backup(job));
  store->clear();
  EXPECT_TRUE(plain->list(lease::kLeasePrefix).value().empty());
}

// ---- Filling from packs ----

// A copy of a pack in the version 1 layout: the sealed table moved to end
// just before a plain 4-byte length.
Bytes as_version_1(const Bytes& v2, uint32_t table_size) {
  constexpr size_t kSealedTrailer = 20;
  Bytes v1 = v2;
  // For 1000 bytes and a table of 100, the table starts at 1000 - 20 - 100 = 880 and moves to 1000
  // - 4 - 100 = 896, which leaves the last 4 bytes for the length. The pack keeps its size.
  size_t from = v2.size() - kSealedTrailer - table_size;
  size_t to = v2.size() - 4 - table_size;
  // Source and target ranges may overlap by position, which is harmless because the copy reads
  // from v2 and writes to v1.
  std::copy(v2.begin() + from, v2.begin() + from + table_size, v1.begin() + to);
  // Lowest byte first: a table of 300 bytes is written as 44, 1, 0, 0, since 1 * 256 + 44 = 300.
  for (int i = 0; i < 4; ++i) v1[v1.size() - 4 + i] = uint8_t(table_size >> (8 * i));
  return v1;
}

TEST_F(ShareTest, FillFromPacksReadsTailsAndPassesOverWhatItCannot) {
  Repo::Ref b = computer("b");
  // Nothing unreadable: nothing read.
  uint64_t lists = store->calls(Op::List);
  ASSERT_TRUE(b->fill_from_packs(*b->index(), kGoOn));
  EXPECT_EQ(store->calls(Op::List), lists);
  // One unreadable segment is what makes the fill read packs at all. The name alone is enough, and
  // no such object is stored.
  b->add_unreadable(index::segment_key(random::new_name()));

  StoredPack hot = stored_pack();
  StoredPack meta = stored_pack(2, pack::Tier::Meta);
  StoredPack big = stored_pack(4'000, pack::Tier::Hot, 1);  // a table longer than the tail
  StoredPack cold = testing::build_pack(keys, pack::Tier::Cold, {testing::random_blob(10)});
  put(store::pack_key(pack::Tier::Cold, cold.record.id), cold.bytes);
  StoredPack old = testing::build_pack(keys, pack::Tier::Hot, {testing::random_blob(10)});
  // The table's length is read from the pack as built, before the pack is rewritten in the older
  // layout.
  uint32_t table = repo::locate_table(keys, old.record.id, old.bytes.size(), old.bytes)
                       .value().length;
  put(store::pack_key(pack::Tier::Hot, old.record.id), as_version_1(old.bytes, table));
  std::vector<StoredPack> odd;
  // Neither size is a whole multiple of 65536: one is a byte short of it, the other a byte over
  // twice that.
  for (size_t size : {65'535u, 131'073u}) {
    StoredPack p = testing::build_pack(keys, pack::Tier::Hot, {testing::random_blob(10)});
    p.bytes.resize(size);
    put(store::pack_key(pack::Tier::Hot, p.record.id), p.bytes);
    odd.push_back(p);
  }
  StoredPack damaged = stored_pack();
  Bytes bad = damaged.bytes;
  // The sealed trailer takes the last 20 bytes and the table ends just before it, so the byte 30
  // from the end lies in the table. One changed bit keeps it from opening.
  bad[bad.size() - 30] ^= 1;
  put(store::pack_key(pack::Tier::Hot, damaged.record.id), bad);

  // Cold, odd-sized and damaged packs are passed over without failing the fill, and the packs that
  // can be read are still added.
  ASSERT_TRUE(b->fill_from_packs(*b->index(), kGoOn));
  for (const StoredPack* p : {&hot, &meta, &big, &old}) EXPECT_TRUE(finds(*b, *p));
  EXPECT_EQ(b->index()->pack(b->index()->get(meta.record.entries[0].id)->pack)->tier,
            pack::Tier::Meta);
  for (const StoredPack* p : {&cold, &odd[0], &odd[1], &damaged}) {
    EXPECT_FALSE(b->index()->get(p->record.entries[0].id));
  }
  control::Control job;
  job.stop();
  EXPECT_TRUE(b->fill_from_packs(*b->index(), [&] { return job.checkpoint(); })
                  .error()
                  .is<control::Stopped>());
}

// Tables read from packs follow the same rule as segments: a blob that a
// readable pack holds is never placed in a rotten one, whichever of the two
// storage lists first.
TEST_F(ShareTest, FillFromPacksPlacesNoBlobInARottenPackThatAnotherHolds) {
  Bytes shared = testing::random_blob(80);
  StoredPack one = testing::build_pack(keys, pack::Tier::Hot, {shared, testing::random_blob(90)});
  StoredPack two = testing::build_pack(keys, pack::Tier::Hot, {shared, testing::random_blob(70)});
  for (const StoredPack* p : {&one, &two}) {
    put(store::pack_key(pack::Tier::Hot, p->record.id), p->bytes);
  }
  // The rotten one is the one listed first.
  const bool one_first = hex::encode(one.record.id) < hex::encode(two.record.id);
  // Which id sorts first changes from run to run, so the roles are given out afterwards. Hex text
  // sorts as the ids do, and so the keys sort alike.
  const StoredPack& rotten = one_first ? one : two;
  const StoredPack& sound = one_first ? two : one;
  Repo::Ref b = computer("b");
  b->add_rotten(std::vector{rotten.record.id});
  b->add_unreadable(index::segment_key(random::new_name()));
  ASSERT_TRUE(b->fill_from_packs(*b->index(), kGoOn));
  auto at = [&](const pack::PackEntry& e) {
    return b->index()->pack(b->index()->get(e.id)->pack)->id;
  };
  // Both packs were built with the shared blob first, so entries[0] is the same blob in each and
  // must lead to the sound pack from either side.
  EXPECT_EQ(at(rotten.record.entries[0]), sound.record.id);
  EXPECT_EQ(at(sound.record.entries[0]), sound.record.id);
  // What only the rotten pack holds is still placed there.
  EXPECT_EQ(at(rotten.record.entries[1]), rotten.record.id);
}

// A pack that turns rotten after its table placed a blob: the next fill
// moves the blob to a readable pack that holds it too, so the retry after a
// refresh finds it.
TEST_F(ShareTest, FillFromPacksMovesBlobsOutOfAPackThatTurnedRotten) {
  Bytes shared = testing::random_blob(80);
  StoredPack first = testing::build_pack(keys, pack::Tier::Hot, {shared, testing::random_blob(90)});
  put(store::pack_key(pack::Tier::Hot, first.record.id), first.bytes);
  Repo::Ref b = computer("b");
  b->add_unreadable(index::segment_key(random::new_name()));
  ASSERT_TRUE(b->fill_from_packs(*b->index(), kGoOn));
  // Makes sure that the shared blob starts out in `first`, without which the later move would
  // prove nothing.
  ASSERT_TRUE(finds(*b, first));

  StoredPack later = testing::build_pack(keys, pack::Tier::Hot, {shared});
  put(store::pack_key(pack::Tier::Hot, later.record.id), later.bytes);
  b->add_rotten(std::vector{first.record.id});
  // The unreadable segment is still on record, so this fill reads the tables again and meets the
  // new pack.
  ASSERT_TRUE(b->fill_from_packs(*b->index(), kGoOn));
  auto at = [&](const pack::PackEntry& e) {
    return b->index()->pack(b->index()->get(e.id)->pack)->id;
  };
  EXPECT_EQ(at(first.record.entries[0]), later.record.id);
  // No other pack holds this blob, so it stays where it is, rotten or not.
  EXPECT_EQ(at(first.record.entries[1]), first.record.id);
}

TEST(ReadBlocks, WidensToWholeBlocksAndRefusesShortAnswers) {
  ferrolune::testing::TempDir dir;
  fs::create_directory(dir / "s");
  auto local = store::local::open(dir / "s", false);
  Bytes object(3 * kPackUnit + 10);
  // Neighbouring bytes differ, so an answer that starts a few bytes off cannot compare equal.
  for (size_t i = 0; i < object.size(); ++i) object[i] = uint8_t(i * 7);
  control::Control control;
  ASSERT_TRUE(local->put("o", object, pack::Tier::Meta, control));
  // The ten bytes lie inside the second block. Whatever is read around them is trimmed off, and
  // the caller gets only what it asked for.
  Bytes got = read_blocks(*local, "o", kPackUnit + 5, 10).value();
  EXPECT_EQ(got, Bytes(object.begin() + kPackUnit + 5, object.begin() + kPackUnit + 15));
  // Only 10 bytes are left from this offset while a whole unit is asked for. The short answer must
  // come back as a 416 and not as 10 bytes.
  auto past = read_blocks(*local, "o", 3 * kPackUnit, kPackUnit);
  ASSERT_FALSE(past);
  const store::Refused* refused = store::find_refused(past.error());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 416);
  EXPECT_EQ(past.error().message(), "reading o: past the end of the object");
}

}  // namespace
}  // namespace ferrolune::repo
