/*
 * Exercises the folder of cached pack copies and two small helpers beside it, the text of the
 * rotten note and the rule for when a refresh is due. Cache files are either planted with a chosen
 * size and age or written through put, then cap and trim are run and the folder is looked at
 * directly. Age comes from a file's modification time, and a shared low_space flag decides whether
 * a write also caps the cache. Reads keep a limited number of files open, which must never hide a
 * newer copy.
 */
#include "core/repo/pack_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/hex.h"
#include "base/random.h"
#include "base/state_names.h"
#include "core/repo/state_folder.h"
#include "core/repo/unreadable.h"
#include "core/index/seen_segments.h"
#include "platform/folders.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::repo {
namespace {
namespace fs = std::filesystem;
using ferrolune::testing::TempDir;

struct CacheTest : ::testing::Test {
  CacheTest() { EXPECT_TRUE(make_private_folder(folder)); }

  // A cache file of `size` bytes (sparse) written `age` seconds ago.
  Id16 plant(uint64_t size, int64_t age) {
    Id16 id = random::new_id();
    fs::path file = cached_pack_path(state, id);
    std::ofstream(file).close();
    // Resizing changes the modification time, so the chosen age has to be set after it.
    fs::resize_file(file, size);
    timespec times[2] = {{1'700'000'000 - age, 0}, {1'700'000'000 - age, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    return id;
  }
  bool cached(const Id16& id) const { return fs::exists(cached_pack_path(state, id)); }
  std::vector<std::string> names() const { return platform::names_or_none(folder); }

  TempDir dir;
  fs::path state = dir / "state";
  fs::path folder = state / names::kCache;
  // Tests flip this flag after the cache is built and expect it to notice, so it must be declared
  // before the cache and outlive it.
  std::atomic<bool> low_space{false};
  PackCache cache{state, low_space};
};

TEST_F(CacheTest, CapKeeps64MiBDroppingTheOldestFirst) {
  const uint64_t quarter = PackCache::kMaxBytes / 4;
  Id16 oldest = plant(quarter, 300), old = plant(quarter, 200), newer = plant(quarter, 100),
       newest = plant(quarter, 0);
  cache.cap();
  for (const Id16& id : {oldest, old, newer, newest}) EXPECT_TRUE(cached(id));  // exactly 64 MiB
  // Four quarters fill the limit exactly and stay. This byte goes over it, and dropping the oldest
  // quarter is enough to get back under.
  Id16 one_byte = plant(1, 50);
  cache.cap();
  EXPECT_FALSE(cached(oldest));
  for (const Id16& id : {old, newer, newest, one_byte}) EXPECT_TRUE(cached(id));
}

// A file dated far ahead (a clock set wrong, a copy from elsewhere) is still
// the newest, not the oldest.
TEST_F(CacheTest, CapSortsFilesDatedFarAheadAsNewest) {
  Id16 older = plant(PackCache::kMaxBytes / 2, 100);
  // The time comes to 10,700,000,000 seconds, more than a signed 64-bit count of nanoseconds since
  // 1970 can hold (about 9,223,372,036 seconds). An age worked out that way would wrap and make
  // this file look the oldest. The two sizes add up to one byte over the limit, so one file has to
  // go.
  Id16 far_ahead = plant(PackCache::kMaxBytes / 2 + 1, -9'000'000'000);  // about 2310
  cache.cap();
  EXPECT_FALSE(cached(older));
  EXPECT_TRUE(cached(far_ahead));
}

TEST_F(CacheTest, WritesCapTheCacheOnlyWhileSpaceIsShort) {
  Id16 big = plant(PackCache::kMaxBytes, 100);
  const Id16 id = random::new_id();
  const Bytes bytes(1000, 9);
  // The folder is now 1000 bytes over the limit, yet the big file stays because space isn't short.
  ASSERT_TRUE(cache.put(id, bytes));
  EXPECT_TRUE(cached(big));
  low_space = true;
  ASSERT_TRUE(cache.put(id, bytes));
  EXPECT_FALSE(cached(big));
  EXPECT_EQ(cache.read(id, 10, 5).value(), Bytes(5, 9));
}

TEST_F(CacheTest, TrimKeepsTheKeepSetAndLeavesOtherNames) {
  Id16 keep = plant(100, 0), drop = plant(5000, 0);
  // A pack's hex name with a suffix is not a cached pack's name, so trim must leave it alone, even
  // though the pack it belongs to is dropped.
  const std::string temporary = hex::encode(drop) + "." + random::new_name();
  std::ofstream(folder / temporary) << "half written";
  std::ofstream(folder / "notes.txt") << "x";
  // Planted files are sparse and may take up no blocks. Real bytes are written here so that the
  // space trim reports as freed is above zero.
  std::ofstream(cached_pack_path(state, drop)) << std::string(5000, 'x');
  const uint64_t dropped = platform::allocated_bytes(cached_pack_path(state, drop));
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(cache.trim({keep}), dropped);
  EXPECT_TRUE(cached(keep));
  EXPECT_FALSE(cached(drop));
  EXPECT_EQ(cache.trim({}), platform::allocated_bytes(cached_pack_path(state, keep)));
  auto left = names();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{temporary, "notes.txt"}));
}

TEST_F(CacheTest, AtMostEightFilesStayOpenAndNewCopiesAreRead) {
  std::vector<Id16> ids;
  for (int i = 0; i < 12; ++i) {
    ids.push_back(random::new_id());
    ASSERT_TRUE(cache.put(ids.back(), Bytes(100, static_cast<uint8_t>(i))));
    ASSERT_EQ(cache.read(ids.back(), 0, 1).value(), Bytes(1, static_cast<uint8_t>(i)));
    EXPECT_LE(cache.open_files(), PackCache::kOpenFiles);
  }
  EXPECT_EQ(cache.open_files(), PackCache::kOpenFiles);
  // A new copy of a pack whose old file is open is what the next read sees.
  ASSERT_TRUE(cache.put(ids.back(), Bytes(100, 0xee)));
  EXPECT_EQ(cache.read(ids.back(), 99, 1).value(), Bytes(1, 0xee));
  // Byte 99 is the last of 100, so asking for two bytes runs past the end and is an error, not a
  // short read.
  auto past_end = cache.read(ids.back(), 99, 2);
  ASSERT_FALSE(past_end);
  cache.drop(ids.back());
  EXPECT_FALSE(cached(ids.back()));
  EXPECT_FALSE(cache.read(ids.back(), 0, 1));
  cache.cap();
  EXPECT_EQ(cache.open_files(), 0u);
  // No temporaries are left by the writes.
  EXPECT_EQ(names().size(), 11u);
}

TEST_F(CacheTest, AFailedWriteLeavesNoTemporary) {
  const Id16 id = random::new_id();
  // A file can't be renamed over a folder, so the write fails at its end, when a temporary could
  // already exist.
  fs::create_directory(cached_pack_path(state, id));  // the name is taken by a folder
  EXPECT_FALSE(cache.put(id, Bytes(10, 1)));
  EXPECT_EQ(names(), std::vector<std::string>{hex::encode(id)});
}

TEST(RottenNote, LinesReadBackAsTheSet) {
  EXPECT_EQ(rotten_note_text({}), "");
  const std::set<Id16> set = {random::new_id(), random::new_id()};
  const std::string text = rotten_note_text(set);
  // Two lines, each of 32 hex digits and a line end: 2 * 33 = 66.
  EXPECT_EQ(text.size(), 66u);
  EXPECT_EQ(index::read_ids(text), set);
  // One line is a digit short; the other has the right length but ends in "g". Both are skipped
  // without losing the ids before them.
  const std::string extra = "\n" + std::string(31, 'a') + "\n" + std::string(31, 'b') + "g\n";
  EXPECT_EQ(index::read_ids(text + extra), set);
}

TEST(RefreshRule, AtMostOnceAMinuteUnlessTheRottenSetGrew) {
  platform::FakeClock clock;
  RefreshRule rule(clock);
  size_t rotten = 0;
  int runs = 0;
  bool failing = false;
  // The first callable gives the present size of the rotten set, the second does the work.
  // Counting runs shows whether the rule let it through.
  auto refresh = [&] {
    return rule.run([&] { return rotten; },
                    [&]() -> Result<void> {
                      ++runs;
                      if (failing) return fail("storage is out of reach");
                      return {};
                    });
  };
  ASSERT_TRUE(refresh());
  EXPECT_EQ(runs, 1);  // the first is always due
  clock.advance(std::chrono::seconds(59));
  ASSERT_TRUE(refresh());
  EXPECT_EQ(runs, 1);
  clock.set_wall(clock.wall() + std::chrono::hours(5));  // the wall clock forces nothing
  ASSERT_TRUE(refresh());
  EXPECT_EQ(runs, 1);
  // No time has passed on the steady clock since the last check, so the larger set alone makes the
  // refresh due.
  ++rotten;
  ASSERT_TRUE(refresh());
  EXPECT_EQ(runs, 2);
  // Exactly 60 seconds after the second run it is due again. Runs 3 and 4 fail and leave it due,
  // run 5 succeeds, and the call after that does nothing.
  clock.advance(std::chrono::seconds(60));
  failing = true;
  EXPECT_FALSE(refresh());
  EXPECT_FALSE(refresh());  // a failure leaves it due
  EXPECT_EQ(runs, 4);
  failing = false;
  ASSERT_TRUE(refresh());
  ASSERT_TRUE(refresh());
  EXPECT_EQ(runs, 5);
}

}  // namespace
}  // namespace ferrolune::repo
