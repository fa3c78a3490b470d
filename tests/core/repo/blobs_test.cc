/*
 * Drives the blob reader against packs that the fixture built, stored and indexed, and checks both
 * the bytes it returns and how it sorts failures into missing, rotten and failed. The table tests
 * arrange a fault in the store or the cache, read, and bring back a good state before the next
 * case. Faults and get counts sit in `faulty`, while damage and repairs are written to `local`
 * beneath it and so are not counted. Wrappers around `local` watch how the gets of a parallel read
 * overlap and in which order they come.
 */
#include "core/repo/blobs.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "base/random.h"
#include "tests/core/pack/pack_test_util.h"
#include "tests/core/repo/blob_fixture.h"
#include "tests/support/corrupt.h"
#include "tests/support/forwarding_store.h"

namespace ferrolune::repo {
namespace {
namespace fs = std::filesystem;
using namespace testing;
using Kind = ReadFault::Kind;
using ferrolune::testing::blob_id_of;

Id16 id_of(const keys::Keys& keys, const Bytes& b) { return blob_id_of(keys, b); }

std::string hex_of(const Id16& id) { return hex::encode(id); }

// Truncating means a shorter content leaves no tail of the old file. The stream closes on return,
// so a read that follows sees all the bytes.
void write_file(const fs::path& p, ByteView bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, so a match with a pack's bytes also proves that the
// file is there.
Bytes read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A retry that counts what it was asked to do, and runs `on_refresh`.
struct Counting {
  // Pack ids in the order they were reported, repeats kept, so a pack marked twice would show.
  std::vector<Id16> marked;
  int refreshes = 0;
  std::function<Result<void>()> on_refresh = [] { return Result<void>(); };
  // Both callbacks hold `this`, so the Counting must outlive the load it serves. on_refresh is
  // looked up when the refresh runs, not when the Retry is made.
  Retry retry() {
    return {[this](const Id16& id) { marked.push_back(id); },
            [this] {
              ++refreshes;
              return on_refresh();
            }};
  }
};

using BlobRead = BlobFixture;

TEST_F(BlobRead, HotAndMetaBlobsReadBackAndMetaPacksAreCached) {
  StoredPack hot = add_pack(pack::Tier::Hot, {random_blob(5000), random_blob(17)});
  StoredPack meta = add_pack(pack::Tier::Meta, {random_blob(300)}, pack::BlobKind::Tree);
  BlobReader r = reader();
  for (const StoredPack* p : {&hot, &meta}) {
    for (const Bytes& b : p->blobs) EXPECT_EQ(r.fetch_blob(*index, id_of(keys, b)).value(), b);
  }
  // One blob was asked for, yet the file holds the whole pack, byte for byte as stored. Hot packs
  // leave no file in the cache.
  EXPECT_EQ(read_whole(cache_file(meta.record.id)), meta.bytes);
  EXPECT_FALSE(fs::exists(cache_file(hot.record.id)));
  // From now on the meta pack is read from the cache alone.
  uint64_t gets = faulty->calls(Op::Get);
  EXPECT_EQ(r.fetch_blob(*index, id_of(keys, meta.blobs[0])).value(), meta.blobs[0]);
  EXPECT_EQ(faulty->calls(Op::Get), gets);
}

// Each case breaks one thing, reads one blob through a fresh reader and compares the kind, the
// text and the store's refusal. Everything is put back after the read, so no case depends on the
// one before.
TEST_F(BlobRead, FailuresAreClassified) {
  StoredPack hot = add_pack(pack::Tier::Hot, {random_blob(1000)});
  StoredPack meta = add_pack(pack::Tier::Meta, {random_blob(100)}, pack::BlobKind::Tree);
  const Id16 hot_blob = id_of(keys, hot.blobs[0]);
  const Id16 meta_blob = id_of(keys, meta.blobs[0]);
  const std::string hot_key = store::pack_key(pack::Tier::Hot, hot.record.id);
  const std::string meta_key = store::pack_key(pack::Tier::Meta, meta.record.id);
  const Id16 unknown = random::new_id();
  const pack::PackEntry& hot_entry = hot.record.entries[0];

  struct Case {
    const char* name;
    std::function<void()> arrange;
    Id16 blob;
    Kind kind;
    // Empty means that the text is not compared.
    std::string message;
    // The status of the refusal carried by the error. At 0 the case expects none, as for the 503,
    // which comes back as Failed without one.
    uint16_t refused = 0;
  };
  // The shortened hot pack keeps offset + len - 1 bytes, one short of the record's end: a record
  // of 1000 bytes at offset 40 would leave 1039. Such a read is Missing with 416, not Rotten. The
  // meta pack built afresh from the same blobs is sound, but under this key it does not count as
  // holding the blob.
  const std::vector<Case> cases = {
      {"unknown to the index", [] {}, unknown, Kind::Missing, "missing blob " + hex_of(unknown)},
      {"store unwell", [&] { faulty->answer(Op::Get, 503); }, hot_blob, Kind::Failed, ""},
      {"pack gone", [&] { ASSERT_TRUE(local->remove(hot_key)); }, hot_blob, Kind::Missing, "",
       404},
      {"hot pack shorter than the record",
       [&] { store_bytes(hot_key, ByteView(hot.bytes).first(hot_entry.offset + hot_entry.len - 1)); },
       hot_blob, Kind::Missing, "pack " + hex_of(hot.record.id) + " is shorter than its records",
       416},
      {"hot record damaged",
       [&] { store_bytes(hot_key, ferrolune::testing::flipped(hot.bytes, hot_entry.offset + 3, 1)); },
       hot_blob, Kind::Rotten, "decryption failed: wrong key or corrupted data"},
      {"downloaded meta pack that does not check", [&] { store_bytes(meta_key, Bytes(65536, 7)); },
       meta_blob, Kind::Missing, "not a ferrolune pack"},
      {"downloaded meta pack naming another pack",
       [&] { store_bytes(meta_key, build_pack(keys, pack::Tier::Meta, meta.blobs).bytes); },
       meta_blob, Kind::Missing, "pack " + hex_of(meta.record.id) + " doesn't hold that blob"},
      {"meta record damaged",
       [&] {
         // The damage lies in the record and not in the pack's table, so the pack still opens and
         // the fault falls on the blob.
         store_bytes(meta_key, ferrolune::testing::flipped(meta.bytes, meta.record.entries[0].offset + 2, 1));
       },
       meta_blob, Kind::Rotten, "decryption failed: wrong key or corrupted data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    Read<Bytes> got = reader().fetch_blob(*index, c.blob);
    faulty->clear();
    store_bytes(hot_key, hot.bytes);
    store_bytes(meta_key, meta.bytes);
    // A cached copy would answer the next meta case without the download that the case spoils.
    cache.drop(meta.record.id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind) << got.error().error.full();
    if (!c.message.empty()) {
      EXPECT_EQ(got.error().error.message(), c.message);
    }
    const store::Refused* refused = store::find_refused(got.error().error);
    EXPECT_EQ(refused ? refused->status : 0, c.refused);
    // A rotten fault has to name the pack, since load_blob passes that id to the retry's mark
    // callback.
    if (c.kind == Kind::Rotten) {
      EXPECT_EQ(got.error().pack, c.blob == hot_blob ? hot.record.id : meta.record.id);
    }
  }
}

// The local index is not authenticated: a record it places past the end
// of a pack, even near 4 GiB, is only missing from that pack.
TEST_F(BlobRead, RecordsPlacedPastThePackAreMissing) {
  StoredPack hot = add_pack(pack::Tier::Hot, {random_blob(100)});
  StoredPack meta = add_pack(pack::Tier::Meta, {random_blob(100)}, pack::BlobKind::Tree);
  // With the meta pack cached, its bad record is met in the cached file, while the hot one is met
  // in the store. Both paths have to refuse it.
  ASSERT_TRUE(cache.put(meta.record.id, meta.bytes));
  for (StoredPack* p : {&hot, &meta}) {
    SCOPED_TRACE(pack::tier_name(p->record.tier));
    index::SegmentPack far = p->record;
    far.entries[0].offset = UINT32_MAX - 8;
    // The record now ends at 4294967287 + 2147483647 = 6442450934, which does not fit in 32 bits.
    far.entries[0].len = UINT32_MAX / 2;
    // The same pack is added again with the moved record, and without a commit. If the reader
    // still used the old place, the read would succeed and the check below would fail.
    ASSERT_TRUE(index->add_pack(far, true));
    Read<Bytes> got = reader().fetch_blob(*index, far.entries[0].id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Kind::Missing) << got.error().error.full();
  }
}

// A cached copy that is gone, damaged or another pack's is fetched again,
// and the fresh copy replaces it.
TEST_F(BlobRead, BadCachedCopiesAreFetchedAgain) {
  StoredPack meta = add_pack(pack::Tier::Meta, {random_blob(200), random_blob(90)},
                             pack::BlobKind::Tree);
  StoredPack other = add_pack(pack::Tier::Meta, {random_blob(200)}, pack::BlobKind::Tree);
  // The second blob is the one read: the damage hits its record, and the short copy is cut exactly
  // where that record starts.
  const Id16 blob = id_of(keys, meta.blobs[1]);
  const fs::path file = cache_file(meta.record.id);
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"deleted while its handle is listed", [&] { fs::remove(file); }},
      {"replaced under its open handle by a damaged copy",
       [&] {
         // Removing first puts a new file at the path. A handle opened earlier would go on reading
         // the old, sound bytes, but one get is expected, so the reader has to notice the change.
         fs::remove(file);
         write_file(file, ferrolune::testing::flipped(meta.bytes, meta.record.entries[1].offset + 1, 4));
       }},
      {"damaged in place", [&] {
         Bytes damaged = ferrolune::testing::flipped(meta.bytes, meta.record.entries[1].offset + 1, 4);
         // Opened for reading and writing without truncation, so the same file is overwritten and
         // a handle already open sees the damage.
         std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
         f.write(reinterpret_cast<const char*>(damaged.data()),
                 static_cast<std::streamsize>(damaged.size()));
       }},
      {"holding another pack", [&] { write_file(file, other.bytes); }},
      {"cut short", [&] { fs::resize_file(file, meta.record.entries[1].offset); }},
  };
  BlobReader r = reader();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(r.fetch_blob(*index, blob).value(), meta.blobs[1]);  // cached and listed open
    c.spoil();
    uint64_t gets = faulty->calls(Op::Get);
    EXPECT_EQ(r.fetch_blob(*index, blob).value(), meta.blobs[1]);
    // Exactly one get: the bad copy is found out, and a single download both answers the read and
    // mends the cache for the next case.
    EXPECT_EQ(faulty->calls(Op::Get), gets + 1);
    EXPECT_EQ(read_whole(file), meta.bytes);
  }
}

// The blocks run in order on one pack and build on each other: the third leaves it damaged in the
// store, and the fourth deletes it.
TEST_F(BlobRead, LoadBlobRefreshesOnceForMissingAndRotten) {
  StoredPack hot = add_pack(pack::Tier::Hot, {random_blob(800)});
  const Id16 blob = id_of(keys, hot.blobs[0]);
  const std::string key = store::pack_key(pack::Tier::Hot, hot.record.id);
  const pack::PackEntry& entry = hot.record.entries[0];

  {
    SCOPED_TRACE("read");
    Counting c;
    EXPECT_EQ(reader().load_blob(*index, blob, c.retry()).value(), hot.blobs[0]);
    EXPECT_EQ(c.refreshes, 0);
  }
  {
    SCOPED_TRACE("failed: no refresh");
    faulty->answer(Op::Get, 503);
    Counting c;
    EXPECT_FALSE(reader().load_blob(*index, blob, c.retry()));
    EXPECT_EQ(c.refreshes, 0);
    faulty->clear();
  }
  {
    SCOPED_TRACE("rotten: marked, refreshed, first error kept");
    // Nothing mends the pack during the refresh, so the second read fails too and load_blob has to
    // give up after one retry.
    store_bytes(key, ferrolune::testing::flipped(hot.bytes, entry.offset + 1, 1));
    Counting c;
    auto r = reader().load_blob(*index, blob, c.retry());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "decryption failed: wrong key or corrupted data");
    EXPECT_EQ(c.marked, std::vector<Id16>{hot.record.id});
    EXPECT_EQ(c.refreshes, 1);
  }
  {
    SCOPED_TRACE("missing: the refresh finds it elsewhere");
    ASSERT_TRUE(local->remove(key));
    Counting c;
    c.on_refresh = [&]() -> Result<void> {
      add_pack(pack::Tier::Hot, hot.blobs);  // another computer's prune moved it
      return {};
    };
    EXPECT_EQ(reader().load_blob(*index, blob, c.retry()).value(), hot.blobs[0]);
    EXPECT_EQ(c.refreshes, 1);
    // A missing pack is not marked; only the rotten read above reported one.
    EXPECT_TRUE(c.marked.empty());
  }
  {
    SCOPED_TRACE("a failed refresh gives the read's error");
    const Id16 unknown = random::new_id();
    Counting c;
    // The refresh's own error is dropped. The caller is told why the blob could not be read, not
    // why the refresh failed.
    c.on_refresh = [] { return Result<void>(fail("refresh failed")); };
    auto r = reader().load_blob(*index, unknown, c.retry());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "missing blob " + hex_of(unknown));
  }
}

TEST_F(BlobRead, LoadBlobsGroupsByPackAndReportsWhatFailsTwice) {
  StoredPack a = add_pack(pack::Tier::Hot, {random_blob(100), random_blob(200), random_blob(300)});
  StoredPack b = add_pack(pack::Tier::Hot, {random_blob(400)});
  StoredPack m = add_pack(pack::Tier::Meta, {random_blob(50)}, pack::BlobKind::Tree);
  std::vector<Id16> wanted;
  for (const StoredPack* p : {&a, &b, &m}) {
    for (const Bytes& blob : p->blobs) wanted.push_back(id_of(keys, blob));
  }
  const Id16 unknown = random::new_id();
  wanted.push_back(unknown);
  // The index still places three blobs in pack a, so the first pass asks for the pack and gets a
  // 404.
  ASSERT_TRUE(local->remove(store::pack_key(pack::Tier::Hot, a.record.id)));

  // The refresh finds the first two blobs of pack a in a new pack; the third
  // and the unknown blob stay missing.
  Counting c;
  c.on_refresh = [&]() -> Result<void> {
    add_pack(pack::Tier::Hot, {a.blobs[0], a.blobs[1]});
    return {};
  };
  Collected got;
  uint64_t gets = faulty->calls(Op::Get);
  auto failures = reader().load_blobs(*index, wanted, kGoOn, got.sink(), c.retry()).value();
  EXPECT_EQ(c.refreshes, 1);
  ASSERT_EQ(failures.size(), 2u);
  std::map<Id16, const LoadFailure*> by_first;
  // Keyed by first blob, so the test does not depend on the order in which failures are reported.
  for (const LoadFailure& f : failures) by_first[f.blobs.at(0)] = &f;
  // In the first pass all three blobs of pack a fail. Two are then found in the new pack, so only
  // the third may remain in the report.
  const LoadFailure* of_a = by_first.at(id_of(keys, a.blobs[2]));
  EXPECT_EQ(of_a->blobs, std::vector<Id16>{id_of(keys, a.blobs[2])});
  EXPECT_EQ(store::find_refused(of_a->fault.error)->status, 404);  // the first pass's error
  EXPECT_EQ(by_first.at(unknown)->fault.error.message(), "missing blob " + hex_of(unknown));
  for (const StoredPack* p : {&a, &b, &m}) {
    for (size_t i = 0; i < p->blobs.size(); ++i) {
      if (p == &a && i == 2) continue;
      auto it = got.blobs.find(id_of(keys, p->blobs[i]));
      ASSERT_NE(it, got.blobs.end());
      EXPECT_EQ(it->second, p->blobs[i]);
    }
  }
  // Two blobs from the new pack, one from b and one from m. The collection is a multimap, so a
  // blob handed over twice would raise the count.
  EXPECT_EQ(got.blobs.size(), 4u);
  // Pass one: packs a, b and m once each; pass two: the new pack and a again.
  EXPECT_EQ(faulty->calls(Op::Get) - gets, 5u);
}

TEST_F(BlobRead, OnePassNamesEveryBlobOfAPackThatCannotBeFetched) {
  StoredPack a = add_pack(pack::Tier::Cold, {random_blob(10), random_blob(20), random_blob(30)});
  faulty->answer(Op::Get, 500);
  std::vector<Id16> wanted;
  for (const Bytes& blob : a.blobs) wanted.push_back(id_of(keys, blob));
  wanted.push_back(wanted[0]);  // wanted twice, named twice
  Counting c;
  Collected got;
  auto failures = reader().load_blobs(*index, wanted, kGoOn, got.sink(), c.retry()).value();
  ASSERT_EQ(failures.size(), 1u);
  // The pack gives one failure that lists the ids as asked for: for x, y, z and x again it holds
  // those four, in that order.
  EXPECT_EQ(failures[0].blobs, wanted);
  EXPECT_EQ(failures[0].fault.kind, Kind::Failed);
  EXPECT_EQ(c.refreshes, 0);  // nothing to retry
  EXPECT_TRUE(got.blobs.empty());
}

TEST_F(BlobRead, ACheckThatFailsStopsThePass) {
  std::vector<Id16> wanted;
  for (int i = 0; i < 4; ++i) {
    StoredPack p = add_pack(pack::Tier::Hot, {random_blob(100), random_blob(100)});
    for (const Bytes& blob : p.blobs) wanted.push_back(id_of(keys, blob));
  }
  std::atomic<int> checks{0};
  // The counter is atomic because a parallel read may run its checks on several threads. Calls
  // after the third fail as well, so a thread that comes late cannot carry on.
  Check stop_at_third = [&]() -> Result<void> {
    if (++checks >= 3) return fail(control::Stopped{});
    return {};
  };
  Collected got;
  auto r = reader().group_by_pack(*index, wanted, stop_at_third, got.sink());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<control::Stopped>());
  // How many of the eight blobs arrive before the stop is not fixed; it is only certain that some
  // are left out.
  EXPECT_LT(got.blobs.size(), wanted.size());
}

// Readers of one cached pack and fetchers of others run at once: the
// open list's lock is never held across a read or a download. The store
// lets no get through until all of them are waiting in it.
class Gate final : public ferrolune::testing::ForwardingStore {
 public:
  Gate(std::shared_ptr<store::Store> inner, int width) : ForwardingStore(std::move(inner)), width_(width) {}
  Result<Bytes> get(std::string_view key) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    most_ = std::max(most_, waiting_);
    cv_.notify_all();
    // The wait ends after ten seconds at the latest, so gets that do not come together slow the
    // test down but cannot hang it.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= width_ || open_; });
    open_ = true;  // once all met, later gets pass
    // The inner get runs without the lock, so the gets let through do not queue behind one
    // another.
    lock.unlock();
    return inner_->get(key);
  }
  int most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  const int width_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_ = 0, most_ = 0;
  bool open_ = false;
};

TEST_F(BlobRead, CachedReadsAndDownloadsRunAtOnce) {
  constexpr int kFetchers = 6, kReaders = 6;
  StoredPack cached = add_pack(pack::Tier::Meta, {random_blob(100)}, pack::BlobKind::Tree);
  // Put in the cache beforehand, so the readers need no get and the gate meets the fetchers alone.
  ASSERT_TRUE(cache.put(cached.record.id, cached.bytes));
  std::vector<StoredPack> fetched;
  for (int i = 0; i < kFetchers; ++i) {
    // Each fetcher gets a meta pack of its own, so each has its own download to make.
    fetched.push_back(add_pack(pack::Tier::Meta, {random_blob(100)}, pack::BlobKind::Tree));
  }
  Gate gate(local, kFetchers);
  BlobReader r(keys, gate, cache);
  std::atomic<int> good{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < kFetchers; ++i) {
    threads.emplace_back([&, i] {
      const Bytes& b = fetched[i].blobs[0];
      if (r.fetch_blob(*index, id_of(keys, b)) == b) ++good;
    });
  }
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 50; ++n) {
        if (r.fetch_blob(*index, id_of(keys, cached.blobs[0])) == cached.blobs[0]) ++good;
      }
    });
  }
  // A jthread joins when destroyed, so clearing the vector waits for all the threads before the
  // counts are read.
  threads.clear();
  EXPECT_EQ(gate.most(), kFetchers);
  // 6 fetches and 6 * 50 cached reads make 306, reached only if each read gave the right bytes.
  EXPECT_EQ(good.load(), kFetchers + kReaders * 50);
  EXPECT_LE(cache.open_files(), PackCache::kOpenFiles);
}

// Counts the gets under way at once; each lasts a little, so that a reader
// that fetched every pack at once would be seen doing it.
class Overlap final : public ferrolune::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  // The lock covers the counting alone. Holding it over the sleep or the inner get would force the
  // gets into single file and hide any overlap.
  Result<Bytes> get(std::string_view key) override {
    {
      std::lock_guard lock(mutex_);
      most_ = std::max(most_, ++now_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto got = inner_->get(key);
    std::lock_guard lock(mutex_);
    --now_;
    return got;
  }
  size_t most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  size_t now_ = 0, most_ = 0;
};

TEST_F(BlobRead, AParallelReadHoldsOnlyAFewPacks) {
  std::vector<Id16> wanted;
  std::multimap<Id16, Bytes> stored;
  for (int i = 0; i < 16; ++i) {
    StoredPack p = add_pack(pack::Tier::Hot, {random_blob(100), random_blob(200)});
    for (const Bytes& blob : p.blobs) {
      wanted.push_back(id_of(keys, blob));
      stored.emplace(wanted.back(), blob);
    }
  }
  Overlap overlap(local);
  BlobReader r(keys, overlap, cache);
  Collected got;
  auto failures = r.group_by_pack(*index, wanted, kGoOn, got.sink());
  ASSERT_TRUE(failures) << failures.error().full();
  EXPECT_TRUE(failures->empty());
  // Sixteen packs of two blobs give 32 pairs, and the maps are equal only if each blob arrived
  // once and under its own id.
  EXPECT_EQ(got.blobs, stored);
  // Only the ceiling is checked, since a machine with few threads may overlap less.
  EXPECT_LE(overlap.most(), BlobReader::kPacksHeld);
}

// The keys of the gets, in the order they came.
class GetOrder final : public ferrolune::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  Result<Bytes> get(std::string_view key) override {
    {
      std::lock_guard lock(mutex_);
      // Noted before the get is passed on, so the list shows the order of arrival whichever get
      // ends first. The key is copied, since the view need not outlive the call.
      keys_.emplace_back(key);
    }
    return inner_->get(key);
  }
  std::vector<std::string> keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> keys_;
};

// The caller chooses which packs are held at once (a restore spreads them
// over folders) by the order of the blobs it asks for, not the order in
// which the packs happen to be numbered.
TEST_F(BlobRead, PacksAreReadInTheOrderTheirBlobsAreAskedFor) {
  std::vector<StoredPack> packs;
  for (int i = 0; i < 4; ++i) {
    packs.push_back(add_pack(pack::Tier::Hot, {random_blob(100), random_blob(200)}));
  }
  std::vector<Id16> wanted;
  std::vector<std::string> expected;
  for (int i : {2, 0, 3, 1}) {
    for (const Bytes& blob : packs[i].blobs) wanted.push_back(id_of(keys, blob));
    expected.push_back(store::pack_key(pack::Tier::Hot, packs[i].record.id));
  }
  // By pack, the blobs were asked for as 2 2 0 0 3 3 1 1, and after the swap as 2 1 0 0 3 3 2 1.
  // The packs first appear as 2, 1, 0, 3, which are expected[0], [3], [1] and [2].
  std::swap(wanted[1], wanted[6]);  // a later pack's blob among the first's
  GetOrder order(local);
  BlobReader r(keys, order, cache);
  Collected got;
  // With one thread the gets come one after another; with more, their order of arrival could vary
  // from run to run.
  tbb::task_arena one_thread(1);
  auto failures =
      one_thread.execute([&] { return r.group_by_pack(*index, wanted, kGoOn, got.sink()); });
  ASSERT_TRUE(failures) << failures.error().full();
  EXPECT_TRUE(failures->empty());
  EXPECT_EQ(got.blobs.size(), wanted.size());
  EXPECT_EQ(order.keys(), (std::vector{expected[0], expected[3], expected[1], expected[2]}));
}

TEST_F(BlobRead, TreeReadersClassifyEveryOutcome) {
  tree::Tree sample;
  tree::Node link{.name = "a", .kind = tree::Link{"b"}, .xattrs = {}};
  sample.nodes.push_back(link);
  Bytes encoded;
  tree::encode(sample.nodes, encoded);
  // Not random: a random blob that starts with a zero byte reads as an empty tree.
  const Bytes not_encoded(40, 0xff);
  StoredPack trees = add_pack(pack::Tier::Meta, {encoded, not_encoded}, pack::BlobKind::Tree);
  const Id16 good = id_of(keys, encoded);
  const Id16 not_a_tree = id_of(keys, trees.blobs[1]);
  const std::string key = store::pack_key(pack::Tier::Meta, trees.record.id);

  // Tree is a decoded tree and Nothing an empty optional. The two faults are a TreeFault without
  // and with a text, and Error means that the call itself failed.
  enum Answer { Tree, Nothing, FaultNoText, FaultText, Error };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Id16 id;
    Answer opens;     // tree_that_opens
    Answer or_fault;  // tree_or_fault
  };
  // The refusal decides the missing cases. A 404 is an error to tree_that_opens but a fault
  // without text to tree_or_fault, and a 403 is an error to both. A pack that downloads but does
  // not check carries no refusal and gives Nothing and a fault with text.
  const std::vector<Case> cases = {
      {"unknown", [] {}, random::new_id(), Nothing, FaultNoText},
      {"decoded", [] {}, good, Tree, Tree},
      {"does not decode", [] {}, not_a_tree, Nothing, FaultText},
      {"rotten", [&] { store_bytes(key, ferrolune::testing::flipped(trees.bytes, trees.record.entries[0].offset, 1)); },
       good, Nothing, FaultText},
      {"missing with 404", [&] { ASSERT_TRUE(local->remove(key)); }, good, Error, FaultNoText},
      {"missing with 403", [&] { faulty->answer(Op::Get, 403); }, good, Error, Error},
      {"missing without a refusal", [&] { store_bytes(key, Bytes(65536, 1)); }, good, Nothing,
       FaultText},
      {"failed", [&] { faulty->answer(Op::Get, 503); }, good, Error, Error},
  };
  // One lambda serves both readers: the type inside the result tells the optional of one from the
  // variant of the other.
  auto answer_of = [](const auto& r) -> Answer {
    if (!r) return Error;
    using T = std::decay_t<decltype(*r)>;
    if constexpr (std::is_same_v<T, std::optional<tree::Tree>>) {
      return r->has_value() ? Tree : Nothing;
    } else {
      if (std::holds_alternative<tree::Tree>(*r)) return Tree;
      return std::get<TreeFault>(*r).text ? FaultText : FaultNoText;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    cache.drop(trees.record.id);
    EXPECT_EQ(answer_of(reader().tree_that_opens(*index, c.id)), c.opens);
    // Dropped again because the first reader may have cached the pack, and the second has to meet
    // the arranged state in the store itself.
    cache.drop(trees.record.id);
    auto fault = reader().tree_or_fault(*index, c.id);
    EXPECT_EQ(answer_of(fault), c.or_fault);
    if (c.or_fault == Tree) {
      EXPECT_EQ(std::get<tree::Tree>(*fault), sample);
    }
    faulty->clear();
    store_bytes(key, trees.bytes);
  }
}

TEST_F(BlobRead, ListPacksGivesMetaThenHotThenCold) {
  EXPECT_TRUE(list_packs(*faulty).value().empty());
  // Added in the reverse of the expected order, so the order of storing cannot pass for the order
  // of tiers.
  StoredPack cold = add_pack(pack::Tier::Cold, {random_blob(10)});
  StoredPack hot = add_pack(pack::Tier::Hot, {random_blob(10)});
  StoredPack meta = add_pack(pack::Tier::Meta, {random_blob(10)});
  std::vector<std::string> keys_listed;
  auto listed = list_packs(*faulty);
  ASSERT_TRUE(listed);
  for (const store::ObjectInfo& o : *listed) keys_listed.push_back(o.key);
  EXPECT_EQ(keys_listed, (std::vector<std::string>{store::pack_key(pack::Tier::Meta, meta.record.id),
                                                   store::pack_key(pack::Tier::Hot, hot.record.id),
                                                   store::pack_key(pack::Tier::Cold, cold.record.id)}));
  // A listing that fails partway fails the whole call, instead of giving a list that lacks some
  // packs.
  faulty->fail_nth(Op::List, 2, Error::text("listing failed"));
  EXPECT_EQ(list_packs(*faulty).error().message(), "listing failed");
}

}  // namespace
}  // namespace ferrolune::repo
