// The pass's settings and shared state: changed paths, the channel to the
// uploaders, storing each blob once into the right pack, and reading files.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "base/sync_point.h"
#include "core/backup/chunker.h"
#include "platform/fd.h"
#include "tests/core/backup/run_fixture.h"
#include "tests/platform/consistent_support.h"

namespace ferrolune::backup {
namespace {

using namespace testing;
using Paths = std::vector<fs::path>;

TEST(ChangedSet, KeepsPathOrderWithoutEqualPaths) {
  struct Case {
    Paths in;
    Paths out;
  } cases[] = {
      {{"/a/b", "/a", "/a/b"}, {"/a", "/a/b"}},
      {{"/ab", "/a/b", "/a"}, {"/a", "/a/b", "/ab"}},
      {{"/a/./b", "/a//b/", "/a/b"}, {"/a/./b"}},
      {{"/b", "/a-b", "/a/z"}, {"/a/z", "/a-b", "/b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ChangedSet(c.in).paths, c.out);

  // Beyond the short-list sort: the same answer.
  Paths many;
  for (int i = 40; i > 0; --i) many.push_back("/p/" + std::to_string(i % 25));
  ChangedSet set(many);
  EXPECT_EQ(set.paths.size(), 25u);
  EXPECT_TRUE(std::is_sorted(set.paths.begin(), set.paths.end(), [](auto& x, auto& y) {
    return compare_paths(x.native(), y.native()) < 0;
  }));
}

TEST(ChangedSet, Touches) {
  const ChangedSet set({"/a/b/c", "/x"});
  struct Case {
    const char* folder;
    bool touched;
  } cases[] = {
      {"/", true},      {"/a", true},        {"/a/b/c", true},    {"/a/b/c/", true},
      {"/a/bc", false}, {"/b", false},       {"/a/b/c/d", false}, {"/x", true},
      {"/w", false},    {"/a/b/./c", true},  {"/y", false},
  };
  for (const Case& c : cases) EXPECT_EQ(set.touches(c.folder), c.touched) << c.folder;
  for (const char* folder : {"/", "/a", ""}) EXPECT_FALSE(ChangedSet().touches(folder));
}

TEST(ChangedSet, MergeSortsPathsAndKeepsBothRescanLists) {
  ChangedSet one({"/b", "/a"});
  one.rescan = {"/r", "/s"};
  ChangedSet two({"/a/b", "/b"});
  two.rescan = {"/r"};
  one.merge(std::move(two));
  EXPECT_EQ(one.paths, (Paths{"/a", "/a/b", "/b"}));
  EXPECT_EQ(one.rescan, (Paths{"/r", "/s", "/r"}));
}

TEST(Channel, SendFailsOnceEveryReceiverIsGoneAndReceiveEndsWithTheSenders) {
  auto [tx, rx] = Channel<int>::make(1);
  ASSERT_TRUE(tx.send(1));
  EXPECT_FALSE(tx.send_for(2, std::chrono::milliseconds(1)));  // full
  Channel<int>::Receiver other = rx;
  rx.reset();
  EXPECT_EQ(other.receive(), 1);
  other.reset();
  EXPECT_FALSE(tx.send(3));

  auto [tx2, rx2] = Channel<int>::make(1);
  ASSERT_TRUE(tx2.send(4));
  tx2.reset();
  EXPECT_EQ(rx2.receive(), 4);
  EXPECT_EQ(rx2.receive(), std::nullopt);
}

struct PassState : RunFixture {
  // Bytes that zstd cannot shrink, so pack sizes are predictable.
  static Bytes blob(size_t n) {
    Bytes b(n);
    random::fill(b);
    return b;
  }
  Id16 id_of(ByteView b) { return tree::tree_id(repo->keys(), b); }
  static size_t count(const pack::FinishedPack& p, const Id16& id) {
    return std::count_if(p.entries.begin(), p.entries.end(),
                         [&](const pack::PackEntry& e) { return e.id == id; });
  }
  fs::path write_file(const std::string& name, const Bytes& content) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    return p;
  }
  // The chunks the plain chunker cuts from `data`, named as the pass names them.
  std::vector<std::pair<Id16, uint32_t>> cut_plainly(const Bytes& data) {
    std::unique_ptr<keys::GearTable> gear = keys.gear_table();
    std::vector<std::pair<Id16, uint32_t>> out;
    for (size_t at = 0; at < data.size();) {
      const size_t len = chunker::cut(data.data() + at, data.size() - at, *gear);
      out.emplace_back(id_of(ByteView(data.data() + at, len)), uint32_t(len));
      at += len;
    }
    return out;
  }
  static listing::Stat stat_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return listing::from_stat(st);
  }
};

TEST_F(PassState, ARepeatedChunkIsStoredOnceEvenFromEightThreadsAtOnce) {
  backup::Run& r = start();
  const Bytes b = blob(1000);
  const Id16 id = id_of(b);
  std::atomic<int> ready{0};
  std::vector<std::thread> adders;
  for (int i = 0; i < 8; ++i) {
    adders.emplace_back([&] {
      ++ready;
      while (ready.load() < 8) {
      }
      EXPECT_TRUE(r.add_chunk(r.hot, id, pack::BlobKind::Data, b, false));
    });
  }
  for (std::thread& t : adders) t.join();
  ASSERT_TRUE(r.finish_slot(r.hot));
  std::optional<pack::FinishedPack> p = waiting();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->entries.size(), 1u);
  EXPECT_EQ(p->tier, pack::Tier::Hot);
  EXPECT_EQ(Progress::read(progress.bytes_new), 1000u);
  // The pack opens, and its blob is what was added.
  ASSERT_TRUE(pack::read_table(repo->keys(), p->bytes));
}

TEST_F(PassState, TheMetaPackIsFinishedWhenItReachesItsTarget) {
  backup::Run& r = start();
  const size_t mib = 1'048'576;
  for (int i = 0; i < 3; ++i) {
    Bytes b = blob(mib);
    ASSERT_TRUE(r.add_chunk(r.meta, id_of(b), pack::BlobKind::Tree, b, true));
    EXPECT_FALSE(waiting()) << i;
  }
  Bytes last = blob(mib);
  ASSERT_TRUE(r.add_chunk(r.meta, id_of(last), pack::BlobKind::Tree, last, true));
  std::optional<pack::FinishedPack> p = waiting();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tier, pack::Tier::Meta);
  EXPECT_EQ(p->entries.size(), 4u);
  // The slot starts a new pack; an empty slot finishes nothing.
  ASSERT_TRUE(r.finish_slot(r.meta));
  EXPECT_FALSE(waiting());
}

TEST_F(PassState, SlotByAgeAndSize) {
  config.cold_tier = true;
  config.cold_min_size = 1'048'576;
  const int64_t age = int64_t{30} * 86'400 * 1'000'000'000;
  const int64_t start_ns = int64_t(kStartNs);
  struct Case {
    bool cold_tier;
    uint64_t size;
    int64_t mtime_ns;
    pack::Tier tier;
  } cases[] = {
      {true, 1'048'576, start_ns - age, pack::Tier::Hot},
      {true, 1'048'576, start_ns - age - 1, pack::Tier::Cold},
      {true, 1'048'575, start_ns - age - 1, pack::Tier::Hot},
      {true, 50'000'000, start_ns - 10 * age, pack::Tier::Cold},
      {true, 50'000'000, start_ns + 5, pack::Tier::Hot},
      {false, 50'000'000, start_ns - 10 * age, pack::Tier::Hot},
      // Times at the ends of the range must not overflow the file's age.
      {true, 50'000'000, INT64_MIN, pack::Tier::Cold},
      {true, 50'000'000, INT64_MAX, pack::Tier::Hot},
  };
  for (const Case& c : cases) {
    config.cold_tier = c.cold_tier;
    backup::Run& r = start();
    listing::Stat st{.size = c.size, .mtime_ns = c.mtime_ns};
    EXPECT_EQ(r.slot_for(st).tier, c.tier) << c.size << " " << c.mtime_ns;
  }
}

TEST_F(PassState, ABlobOfAMissingPackIsStoredAgain) {
  const Bytes b = blob(500);
  const Id16 id = id_of(b);
  ASSERT_TRUE(repo->index()->add_pack(
      {.id = random::new_id(), .tier = pack::Tier::Hot, .size = 1000,
       .entries = {{id, pack::BlobKind::Data, 21, 517}}},
      false));
  const uint32_t number = repo->index()->get(id)->pack;

  backup::Run& known = start();
  ASSERT_TRUE(known.add_chunk(known.hot, id, pack::BlobKind::Data, b, false));
  ASSERT_TRUE(known.finish_slot(known.hot));
  EXPECT_FALSE(waiting());

  backup::Run& missing = start({.missing_packs = {number}});
  ASSERT_TRUE(missing.add_chunk(missing.hot, id, pack::BlobKind::Data, b, false));
  ASSERT_TRUE(missing.finish_slot(missing.hot));
  std::optional<pack::FinishedPack> p = waiting();
  ASSERT_TRUE(p);
  EXPECT_EQ(count(*p, id), 1u);
}

TEST_F(PassState, AWorkerWaitsWhileTheChannelIsFull) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out of this build";
  SyncPoints points;
  config.hot_pack_size = 1;  // every chunk finishes a pack
  backup::Run& r = start();
  const Bytes one = blob(10), two = blob(11);
  ASSERT_TRUE(r.add_chunk(r.hot, id_of(one), pack::BlobKind::Data, one, false));
  std::atomic<bool> done{false};
  std::thread second([&] {
    EXPECT_TRUE(r.add_chunk(r.hot, id_of(two), pack::BlobKind::Data, two, false));
    done = true;
  });
  // The second pack finds the channel full: its worker is in the send, and
  // stays there until the first pack is taken.
  EXPECT_TRUE(points.wait_until_reached("channel.send_waits"));
  EXPECT_FALSE(done.load());
  ASSERT_TRUE(waiting());
  second.join();
  EXPECT_TRUE(done.load());
  ASSERT_TRUE(waiting());
  // With nobody left to receive, a full pack cannot go anywhere.
  receiving.reset();
  const Bytes three = blob(12);
  Result<void> closed = r.add_chunk(r.hot, id_of(three), pack::BlobKind::Data, three, false);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "upload queue closed");
}

TEST_F(PassState, ReadingFilesIntoChunks) {
  backup::Run& r = start();
  struct Case {
    size_t size;
    size_t chunks;
  } cases[] = {{0, 0}, {262'144, 1}, {262'145, 1}};
  for (const Case& c : cases) {
    fs::path f = write_file("f" + std::to_string(c.size), blob(c.size));
    Result<FileRead> read = r.read_file(f, f, stat_of(f));
    ASSERT_TRUE(read) << read.error().full();
    EXPECT_EQ(read->chunks.size(), c.chunks) << c.size;
    EXPECT_TRUE(read->whole);
  }
  EXPECT_EQ(Progress::read(progress.bytes_read), 262'144u + 262'145u);

  // A file whose size or times are not what the walk saw is not whole.
  fs::path f = write_file("changed", blob(10));
  listing::Stat seen = stat_of(f);
  seen.mtime_ns -= 1;
  EXPECT_FALSE(r.read_file(f, f, seen)->whole);
  EXPECT_FALSE(r.read_file(dir / "absent", dir / "absent", seen));
}

TEST_F(PassState, TheSameChunksTwiceInAFileAreStoredOnceAndReferencedTwice) {
  backup::Run& r = start();
  // The first copy ends at a cut point of its own, so the second copy starts
  // where a chunk starts and every one of its chunks repeats the first's.
  Bytes data = blob(8 * 1'048'576);
  std::unique_ptr<keys::GearTable> gear = keys.gear_table();
  size_t end = 0;
  while (end < 4 * 1'048'576) end += chunker::cut(data.data() + end, data.size() - end, *gear);
  Bytes half(data.begin(), data.begin() + ptrdiff_t(end));
  Bytes twice = half;
  twice.insert(twice.end(), half.begin(), half.end());
  fs::path f = write_file("twice", twice);
  Result<FileRead> read = r.read_file(f, f, stat_of(f));
  ASSERT_TRUE(read);
  std::set<Id16> distinct;
  uint64_t total = 0;
  for (const tree::ChunkRef& c : read->chunks) {
    distinct.insert(c.id);
    total += c.len;
  }
  EXPECT_EQ(total, twice.size());
  EXPECT_EQ(2 * distinct.size(), read->chunks.size());
  ASSERT_TRUE(r.finish_slot(r.hot));
  std::optional<pack::FinishedPack> p = waiting();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->entries.size(), distinct.size());
}

TEST_F(PassState, ALargeFileGivesThePlainChunksInFileOrderOnAnyNumberOfWorkers) {
  // Large enough that its chunks go out to the workers, not a multiple of
  // any chunk size, and partly compressible so the workers' times differ.
  // The changed copy has most of its chunks on their way already: only the
  // rest may be stored, and the references still come in file order.
  Bytes data = blob(13 * 1'048'576 + 12'345);
  std::fill(data.begin() + 3'000'000, data.begin() + 7'000'000, uint8_t{'a'});
  Bytes changed = data;
  const Bytes middle = blob(1'048'576);
  std::copy(middle.begin(), middle.end(), changed.begin() + 8'000'000);
  const fs::path files[] = {write_file("large", data), write_file("changed", changed)};
  const std::vector<std::pair<Id16, uint32_t>> plain[] = {cut_plainly(data),
                                                          cut_plainly(changed)};
  std::set<Id16> all;
  for (const auto& [id, len] : plain[0]) all.insert(id);
  const size_t first = all.size();
  for (const auto& [id, len] : plain[1]) all.insert(id);
  ASSERT_GT(all.size(), first);
  ASSERT_LT(all.size() - first, plain[1].size());
  for (uint64_t threads : {1, 2, 4, 8}) {
    config.threads = threads;
    backup::Run& r = start();
    for (size_t i = 0; i < 2; ++i) {
      Result<FileRead> read = r.read_file(files[i], files[i], stat_of(files[i]));
      ASSERT_TRUE(read) << read.error().full();
      EXPECT_TRUE(read->whole);
      std::vector<std::pair<Id16, uint32_t>> got;
      for (const tree::ChunkRef& c : read->chunks) got.emplace_back(c.id, c.len);
      EXPECT_EQ(got, plain[i]) << threads << " workers, file " << i;
    }
    ASSERT_TRUE(r.finish_slot(r.hot));
    std::optional<pack::FinishedPack> p = waiting();
    ASSERT_TRUE(p);
    std::set<Id16> stored;
    for (const pack::PackEntry& e : p->entries) EXPECT_TRUE(stored.insert(e.id).second);
    EXPECT_EQ(stored, all) << threads << " workers";
  }
}

TEST_F(PassState, AChunkThatCannotGoToTheUploadersFailsItsLargeFile) {
  // Every chunk fills a pack, and nobody takes packs any more: the chunk
  // stored on another worker must fail the file, whichever chunk it is.
  config.hot_pack_size = 1;
  const fs::path f = write_file("large", blob(12 * 1'048'576));
  for (uint64_t threads : {1, 2, 4}) {
    config.threads = threads;
    backup::Run& r = start();
    receiving.reset();
    Result<FileRead> read = r.read_file(f, f, stat_of(f));
    ASSERT_FALSE(read) << threads << " workers";
    EXPECT_EQ(read.error().message(), "upload queue closed") << threads;
  }
}

TEST_F(PassState, AfterAnUploadFailedTheNextChunkStopsTheFile) {
  // A small file is cut on its worker; a large one has its chunks spread.
  const Bytes small = blob(1000), large = blob(12 * 1'048'576);
  const fs::path files[] = {write_file("small", small), write_file("large", large)};
  for (const fs::path& f : files) {
    backup::Run& r = start();
    r.upload_failed(Error::text("storage said no"));
    Result<FileRead> read = r.read_file(f, f, stat_of(f));
    ASSERT_FALSE(read) << f;
    EXPECT_EQ(read.error().message(), "upload failed");
    EXPECT_EQ(r.take_error()->message(), "storage said no");
  }
  control.stop();
  for (const fs::path& f : files) {
    backup::Run& stopped = start();
    Result<FileRead> again = stopped.read_file(f, f, stat_of(f));
    ASSERT_FALSE(again) << f;
    EXPECT_TRUE(again.error().has<control::Stopped>());
  }
}

}  // namespace
}  // namespace ferrolune::backup

namespace ferrolune::backup {
namespace {

using namespace testing;

// The caller's local snapshot stands for the pass's own, once, and reaches
// the progress record, whose holder lets go of it exactly once.
TEST_F(RunFixture, TheCallersViewIsTakenOnceAndLetGoOfThroughTheProgress) {
  ferrolune::testing::FakeSetup fake(1'700'000'000);
  fake.tool->place("2026-12-12-120000");
  config.view = std::make_shared<consistent::View>(repo->state_folder(), "2026-12-12-120000",
                                                   consistent::Volume{"/", 1}, fake.tools());
  backup::Run& r = start();
  std::shared_ptr<consistent::View> first = r.take_view();
  EXPECT_EQ(first, config.view);
  EXPECT_EQ(r.take_view(), first);
  EXPECT_TRUE(progress.holds_view());
  EXPECT_EQ(fake.tool->requests(), 0);

  progress.let_go_of_view();
  progress.let_go_of_view();
  EXPECT_FALSE(progress.holds_view());
  EXPECT_EQ(fake.tool->removed(), std::vector<std::string>{"2026-12-12-120000"});
}

}  // namespace
}  // namespace ferrolune::backup
