/*
 * Checks the local index through what it answers and through the exact bytes and sizes of its
 * files. Tests add packs, then commit, merge, shed, clear or adopt, and compare lookups with
 * locations worked out beforehand. Those expectations rest on numbering: a pack's number is its
 * position in packs.bin, so the order of add_pack calls decides the first field of every expected
 * Loc. New records go to index.delta and a merge moves them into the sorted index.bin, which is
 * why many tests look at both files. Where durability matters the index is closed and the folder
 * opened again.
 */
#include "core/index/index.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <map>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "tests/core/index/index_fixture.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::index {
namespace {

using namespace test;
using pack::Tier;
namespace fs = std::filesystem;

// gtest builds a new fixture object for each test, so tests share no files. The index lives
// directly in the temporary folder, and `at` names a file beside it.
class IndexTest : public ::testing::Test {
 protected:
  fs::path at(std::string_view name) const { return dir_ / name; }
  std::shared_ptr<Index> open() { return open_index(dir_.path()); }

  testing::TempDir dir_;
};

// Adds `count` blobs (ids spread from `seed`) in one new pack.
SegmentPack many_blobs(uint64_t seed, size_t count) {
  // The pack's id uses ~0 as its second number and the blobs use 0, 1, 2 and so on, so a test can
  // recompute either from the seed alone.
  SegmentPack p{spread_id(seed, ~0ULL), Tier::Hot, 0, {}};
  for (size_t i = 0; i < count; ++i) {
    // Offset i and length 100 make the expected answer computable: blob 77 of the first pack added
    // is found at Loc{0, 77, 100}.
    p.entries.push_back({spread_id(seed, i), pack::BlobKind::Data, static_cast<uint32_t>(i), 100});
  }
  return p;
}

TEST_F(IndexTest, FilesAreLittleEndianRecordsByteForByte) {
  Id16 pack_id;
  for (uint8_t i = 0; i < 16; ++i) pack_id[i] = i;
  Id16 blob;
  for (uint8_t i = 0; i < 16; ++i) blob[i] = static_cast<uint8_t>(0xa0 + i);
  auto index = open();
  // The pack number inside the Loc is dropped by segment_pack. The 0 seen in the record below
  // comes from this being the first pack added.
  ASSERT_TRUE(index->add_pack(segment_pack(pack_id, Tier::Hot, {{blob, {0, 0x01020304, 5}}}), false));
  ASSERT_TRUE(index->commit());

  // A pack record is 17 bytes: the id as it stands, then the tier, where Hot is 1.
  EXPECT_EQ(hex::encode(read_bytes(at("packs.bin"))), "000102030405060708090a0b0c0d0e0f01");
  // A blob record is 28 bytes: 16 of id, then pack number, offset and length as 32-bit
  // little-endian values, so offset 0x01020304 is stored as 04 03 02 01.
  const std::string record = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf" "00000000" "04030201" "05000000";
  EXPECT_EQ(hex::encode(read_bytes(at("index.delta"))), record);

  // Table and delta share one record format, so merging a single record must give the same 28
  // bytes under the other name.
  ASSERT_TRUE(index->merge());
  EXPECT_EQ(hex::encode(read_bytes(at("index.bin"))), record);
  EXPECT_FALSE(fs::exists(at("index.delta")));
  EXPECT_EQ(index->get(blob), (Loc{0, 0x01020304, 5}));
}

TEST_F(IndexTest, OpensMissingFolderAsEmptyIndex) {
  // Neither `state` nor `index` exists yet, so opening has to create both levels.
  auto index = open_index(dir_ / "state" / "index");
  ASSERT_TRUE(index);
  EXPECT_TRUE(fs::is_directory(dir_ / "state" / "index"));
  EXPECT_EQ(index->blob_count(), 0u);
  EXPECT_EQ(index->pack_count(), 0u);
  EXPECT_FALSE(index->get(spread_id(1)));
}

// What opening makes of the files it finds: kept (torn tails cut) or started
// afresh with all four files removed.
TEST_F(IndexTest, OpeningKeepsConsistentFilesAndStartsAfreshOtherwise) {
  const Id16 a = spread_id(1), b = spread_id(2);
  // With five packs the valid numbers are 0 to 4, so lb sits on the last one allowed. la2 is a
  // second place for blob a, used to see which record wins.
  const Loc la{0, 10, 20}, lb{4, 30, 40}, la2{1, 50, 60};
  Bytes five_packs;
  for (int i = 0; i < 5; ++i) five_packs = concat({five_packs, pack_bytes(spread_id(100 + i), 1)});
  const Bytes two_records = concat({record_bytes(a, la), record_bytes(b, lb)});
  // The table must ascend by id, while a delta may hold records in the order they were added. The
  // ids are hashed, so their order has to be asked for.
  const Bytes sorted_table = compare_ids(a.data(), b.data()) < 0
                                 ? two_records
                                 : concat({record_bytes(b, lb), record_bytes(a, la)});
  struct Case {
    std::string name;
    std::map<std::string, Bytes> files;
    bool afresh;
    std::map<std::string, size_t> sizes_after;  // of kept files
    std::vector<std::pair<Id16, std::optional<Loc>>> lookups;
  };
  // The cases separate damage that is repaired from damage that is not. A torn tail of an appended
  // file is cut: 57 bytes of delta become 56, two records, and 101 bytes of packs.bin become 85,
  // five records. A table of torn size, a pack number without a pack, a repeated pack id or an
  // unknown tier discards everything. So does a non-empty segments list beside an index without
  // blobs.
  const std::vector<Case> cases = {
      {"delta with a torn last record",
       {{"packs.bin", five_packs}, {"index.delta", concat({two_records, Bytes{0x7f}})}},
       false, {{"index.delta", 56}}, {{a, la}, {b, lb}}},
      {"packs.bin with a torn last record",
       {{"packs.bin", concat({five_packs, Bytes(16, 9)})}, {"index.delta", two_records}},
       false, {{"packs.bin", 85}}, {{a, la}, {b, lb}}},
      {"later delta record wins",
       {{"packs.bin", five_packs}, {"index.delta", concat({two_records, record_bytes(a, la2)})}},
       false, {}, {{a, la2}, {b, lb}}},
      {"table and a delta repeating it, as after a merge's rename",
       {{"packs.bin", five_packs}, {"index.bin", sorted_table}, {"index.delta", two_records}},
       false, {}, {{a, la}, {b, lb}}},
      {"empty index with an empty segments list",
       {{"segments", {}}}, false, {{"segments", 0}}, {}},
      {"index.bin shorter than a record",
       {{"packs.bin", five_packs}, {"index.bin", Bytes(20, 0)}, {"segments", {'x', '\n'}}},
       true, {}, {}},
      {"index.bin of 30 bytes",
       {{"packs.bin", five_packs}, {"index.bin", concat({record_bytes(a, la), Bytes{1, 2}})},
        {"index.delta", record_bytes(b, lb)}, {"segments", {'x', '\n'}}},
       true, {}, {{a, {}}, {b, {}}}},
      {"delta naming pack 5 of five",
       {{"packs.bin", five_packs}, {"index.delta", record_bytes(a, {5, 0, 1})}}, true, {}, {}},
      {"table naming pack 5 of five",
       {{"packs.bin", five_packs}, {"index.bin", record_bytes(a, {5, 0, 1})}}, true, {}, {}},
      {"records but no packs.bin",
       {{"index.delta", record_bytes(a, la)}}, true, {}, {{a, {}}}},
      {"pack id twice",
       {{"packs.bin", concat({five_packs, pack_bytes(spread_id(100), 2)})},
        {"index.delta", record_bytes(a, la)}},
       true, {}, {{a, {}}}},
      {"tier byte 3",
       {{"packs.bin", pack_bytes(spread_id(100), 3)}, {"index.delta", record_bytes(a, la)}},
       true, {}, {}},
      {"empty index with a non-empty segments list",
       {{"packs.bin", five_packs}, {"segments", {'x', '\n'}}}, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (const auto& [name, bytes] : c.files) write_bytes(dir / name, bytes);
    auto index = open_index(dir.path());
    ASSERT_TRUE(index);
    // All four names are checked, even those the case never wrote, so starting afresh must not
    // leave new empty files behind either.
    if (c.afresh) {
      for (auto name : {"segments", "index.bin", "index.delta", "packs.bin"}) {
        EXPECT_FALSE(fs::exists(dir / name)) << name;
      }
      EXPECT_EQ(index->pack_count(), 0u);
      EXPECT_EQ(index->blob_count(), 0u);
    }
    // Sizes are read while the index is still open, so the tail must be cut by opening itself and
    // not by a later write or by closing.
    for (const auto& [name, size] : c.sizes_after) EXPECT_EQ(fs::file_size(dir / name), size) << name;
    for (const auto& [id, loc] : c.lookups) EXPECT_EQ(index->get(id), loc);
  }
}

// A failure to read a file of the index says which file.
TEST_F(IndexTest, OpeningFailuresNameTheFile) {
  for (auto name : {"index.delta", "index.bin", "packs.bin"}) {
    SCOPED_TRACE(name);
    testing::TempDir dir;
    // A directory under the file's name fails with EISDIR whatever the user's rights, whereas
    // removed permissions would not stop root.
    fs::create_directory(dir / name);
    auto opened = Index::open(dir.path());
    ASSERT_FALSE(opened);
    ASSERT_TRUE(opened.error().has<OsError>());
    EXPECT_EQ(os_code(opened.error()), EISDIR);
    EXPECT_NE(opened.error().full().find((dir / name).string()), std::string::npos) << opened.error().full();
  }
}

TEST_F(IndexTest, DeltaOverridesTable) {
  const Id16 a = spread_id(1), b = spread_id(2);
  {
    auto index = open();
    // This pack becomes number 0, and the merge puts both of its records into the table.
    ASSERT_TRUE(index->add_pack(segment_pack(spread_id(10), Tier::Hot, {{a, {0, 1, 1}}, {b, {0, 2, 2}}}), false));
    ASSERT_TRUE(index->merge());
    // Replace is needed here: without it a known blob keeps its old place. The new record for a
    // names pack 1 and goes to the delta, leaving the table's record for a behind it.
    ASSERT_TRUE(index->add_pack(segment_pack(spread_id(11), Tier::Hot, {{a, {0, 3, 3}}}), true));
    ASSERT_TRUE(index->commit());
  }
  auto index = open();
  EXPECT_EQ(index->get(a), (Loc{1, 3, 3}));
  EXPECT_EQ(index->get(b), (Loc{0, 2, 2}));
  // The count is of records, not of distinct blobs: two in the table and one in the delta make 3,
  // although a is in both.
  EXPECT_EQ(index->blob_count(), 3u);
  std::map<Id16, Loc> seen;
  // A failed emplace would mean an id was visited twice, so `each` must skip the table's record
  // for a when the delta has one.
  index->each([&](const Id16& id, const Loc& loc) { EXPECT_TRUE(seen.emplace(id, loc).second); });
  EXPECT_EQ(seen, (std::map<Id16, Loc>{{a, {1, 3, 3}}, {b, {0, 2, 2}}}));
  EXPECT_EQ(index->pack(1), (PackInfo{spread_id(11), Tier::Hot}));
  EXPECT_FALSE(index->pack(2));
}

// Takes the expected answers from the table itself: each record's own id must lead back to that
// record's location. It relies on ids being unique, since a duplicate could be found at either
// place.
void expect_finds_all(const Bytes& table) {
  for (size_t at = 0; at + kRecordSize <= table.size(); at += kRecordSize) {
    EXPECT_EQ(find_in_table(table, record_id(&table[at])), record_loc(&table[at])) << at / kRecordSize;
  }
}

TEST(FindInTable, OneRecordFindsItAndNothingElse) {
  Bytes table = record_bytes(filled_id(0x80), {3, 4, 5});
  EXPECT_EQ(find_in_table(table, filled_id(0x80)), (Loc{3, 4, 5}));
  // The neighbours 0x7f and 0x81 and both ends of the key range probe below and above the single
  // record.
  for (uint8_t b : {0x00, 0x7f, 0x81, 0xff}) EXPECT_FALSE(find_in_table(table, filled_id(b)));
  // 27 bytes are one short of a record, so the table counts as holding none.
  EXPECT_FALSE(find_in_table(ByteView(table).first(27), filled_id(0x80)));
  EXPECT_FALSE(find_in_table({}, filled_id(0x80)));
}

TEST(FindInTable, SpreadIdsAreFoundAndAbsentOnesAreNot) {
  std::vector<Id16> ids;
  for (uint64_t i = 0; i < 20000; ++i) ids.push_back(spread_id(i));
  Bytes table = table_of(ids);
  expect_finds_all(table);
  // These ids come from numbers after those in the table, so none of them may be found.
  for (uint64_t i = 20000; i < 40000; ++i) EXPECT_FALSE(find_in_table(table, spread_id(i)));
  // The extremes of the key range, present and absent.
  Bytes edges = table_of({filled_id(0), filled_id(0xff), spread_id(7)});
  // Ids of all zero and all 0xff bytes are the smallest and largest possible, so they sit at the
  // first and last record, where a search is most likely to step outside the table.
  expect_finds_all(edges);
  EXPECT_FALSE(find_in_table(table, filled_id(0)));
  EXPECT_FALSE(find_in_table(table, filled_id(0xff)));
}

TEST(FindInTable, IdsSharingTheirFirstEightBytesFallBackToBisection) {
  std::vector<Id16> ids;
  for (uint64_t i = 0; i < 1000; ++i) {
    Id16 id = spread_id(i);
    // Only the last eight bytes still tell the ids apart, so the leading half says nothing about
    // where in the table an id lies.
    std::fill(id.begin(), id.begin() + 8, 0x42);
    // Even numbers go into the table and odd ones stay out, so the absent ids looked up below fall
    // among the present ones and share their first half.
    if (i % 2 == 0) ids.push_back(id);
  }
  Bytes table = table_of(ids);
  expect_finds_all(table);
  for (uint64_t i = 1; i < 1000; i += 2) {
    Id16 id = spread_id(i);
    std::fill(id.begin(), id.begin() + 8, 0x42);
    EXPECT_FALSE(find_in_table(table, id));
  }
}

TEST(FindInTable, TornTailIsNotSearched) {
  Bytes table = concat({record_bytes(filled_id(1), {0, 0, 1}), record_bytes(filled_id(2), {0, 0, 2})});
  // 55 bytes are one whole record and 27 bytes of the next, so the first is found and the second
  // is not, though its id is complete.
  EXPECT_TRUE(find_in_table(ByteView(table).first(55), filled_id(1)));
  EXPECT_FALSE(find_in_table(ByteView(table).first(55), filled_id(2)));
}

TEST_F(IndexTest, MappingATableOfTornSizeIsInternalCorruption) {
  // 30 bytes are one record of 28 and two left over.
  write_bytes(at("index.bin"), Bytes(30, 0));
  auto mapped = map_table(at("index.bin"));
  ASSERT_FALSE(mapped);
  EXPECT_TRUE(mapped.error().is<store::Internal>());
  EXPECT_EQ(mapped.error().message(), "local index is corrupt");
  EXPECT_TRUE(store::is_internal(mapped.error()));

  write_bytes(at("index.bin"), {});
  // An empty or absent file is not an error: the call succeeds and the value it holds is empty,
  // hence the dereference before the check.
  EXPECT_FALSE(*map_table(at("index.bin")));
  EXPECT_FALSE(*map_table(at("absent")));
}

TEST_F(IndexTest, ShedKeepsTheOldTableWhenTheFileCannotBeMapped) {
  const Id16 a = spread_id(1);
  auto index = open();
  ASSERT_TRUE(index->add_pack(segment_pack(spread_id(10), Tier::Hot, {{a, {0, 1, 1}}}), false));
  ASSERT_TRUE(index->merge());
  // Replaced, never changed in place: the mapping stays on the old file.
  write_bytes(at("torn"), Bytes(30, 0));
  // The rename gives the name to another file, while the mapped one lives on until it is unmapped.
  // Writing over index.bin directly would change the bytes under the mapping.
  fs::rename(at("torn"), at("index.bin"));
  // Shedding has to map index.bin again and meets the 30-byte file. The old mapping may be given
  // up only once the new one has succeeded, or the lookup below would find nothing.
  auto shed = index->shed();
  ASSERT_FALSE(shed);
  EXPECT_TRUE(store::is_internal(shed.error()));
  EXPECT_EQ(index->get(a), (Loc{0, 1, 1}));
}

TEST_F(IndexTest, AddingAPackTwiceAddsNothing) {
  auto index = open();
  SegmentPack p = many_blobs(1, 10);
  p.entries.push_back(p.entries.front());  // the same blob twice at one place
  ASSERT_TRUE(index->add_pack(p, false));
  ASSERT_TRUE(index->add_pack(p, false));
  // Even with replace, a blob already at the given place needs no new record.
  ASSERT_TRUE(index->add_pack(p, true));
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(fs::file_size(at("packs.bin")), 17u);
  // Eleven entries were listed, but the repeated one is dropped, leaving ten records.
  EXPECT_EQ(fs::file_size(at("index.delta")), 10 * kRecordSize);
  EXPECT_EQ(index->pack_count(), 1u);
}

TEST_F(IndexTest, ReplaceDecidesTierAndLocationOfKnownData) {
  const Id16 blob = spread_id(1), pack3 = spread_id(3), pack7 = spread_id(7);
  auto index = open();
  // Three filler packs take numbers 0 to 2, so pack3 gets number 3. Three more further down take 4
  // to 6, which makes pack7 number 7.
  for (uint64_t p = 0; p < 3; ++p) ASSERT_TRUE(index->add_pack(many_blobs(100 + p, 1), false));
  ASSERT_TRUE(index->add_pack(segment_pack(pack3, Tier::Hot, {{blob, {0, 10, 10}}}), false));
  ASSERT_TRUE(index->commit());
  Bytes packs_before = read_bytes(at("packs.bin"));

  // A known pack with another tier: only its tier byte changes, and only
  // with replace.
  ASSERT_TRUE(index->add_pack(segment_pack(pack3, Tier::Cold, {}), false));
  EXPECT_EQ(index->pack(3)->tier, Tier::Hot);
  EXPECT_EQ(read_bytes(at("packs.bin")), packs_before);
  ASSERT_TRUE(index->add_pack(segment_pack(pack3, Tier::Cold, {}), true));
  EXPECT_EQ(index->pack(3)->tier, Tier::Cold);
  Bytes packs_after = packs_before;
  // Record 3 starts at byte 51 and its tier is the last of its 17 bytes, at 67. Cold is stored as
  // 2. The file is compared without a commit, so the change must reach it within add_pack.
  packs_after[3 * 17 + 16] = 2;
  EXPECT_EQ(read_bytes(at("packs.bin")), packs_after);

  // The blob in pack 3 listed again in pack 7.
  for (uint64_t p = 0; p < 3; ++p) ASSERT_TRUE(index->add_pack(many_blobs(200 + p, 1), false));
  auto delta_size = [&] { return fs::file_size(at("index.delta")); };
  // Pack 7 is registered even though its only blob stays where it was known, in pack 3.
  ASSERT_TRUE(index->add_pack(segment_pack(pack7, Tier::Hot, {{blob, {0, 20, 20}}}), false));
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(index->get(blob), (Loc{3, 10, 10}));
  auto before = delta_size();
  // The pack is known by now, yet replace must still go through its entries. The move is one more
  // record in the delta; the older one stays in place and is overridden.
  ASSERT_TRUE(index->add_pack(segment_pack(pack7, Tier::Hot, {{blob, {0, 20, 20}}}), true));
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(delta_size(), before + kRecordSize);
  EXPECT_EQ(index->get(blob), (Loc{7, 20, 20}));
  // Assigning the result of open() directly would open the folder a second time before the first
  // index was released, so the index is closed first.
  index.reset();
  EXPECT_EQ(open()->get(blob), (Loc{7, 20, 20}));
}

TEST(MergeThreshold, IsTheLargerOf65536AndATwentiethOfTheTable) {
  struct Case {
    uint64_t table_bytes, threshold;
  };
  // A record is 28 bytes, so 36,700,160 bytes are 1,310,720 records, and a twentieth of that is
  // exactly 65536. Twenty records more give 65537, the first size at which the table decides.
  // 56,000,000 bytes are 2,000,000 records and give 100,000.
  for (const Case& c : {Case{0, 65536}, Case{36'700'160, 65536}, Case{36'700'720, 65537},
                        Case{56'000'000, 100'000}}) {
    EXPECT_EQ(merge_threshold(c.table_bytes), c.threshold) << c.table_bytes;
  }
}

TEST_F(IndexTest, CommitMergesAtTheThresholdUnlessSpaceIsShort) {
  auto index = open();
  // One record short of the threshold, so this commit must leave the delta alone.
  ASSERT_TRUE(index->add_pack(many_blobs(1, kMergeEntries - 1), false));
  ASSERT_TRUE(index->commit());
  EXPECT_TRUE(fs::exists(at("index.delta")));
  EXPECT_FALSE(fs::exists(at("index.bin")));

  ASSERT_TRUE(index->add_pack(many_blobs(2, 1), false));
  // The next record reaches the threshold exactly. While space is low neither commit nor shed may
  // merge, as a merge writes a whole new table beside the old one.
  index->set_low_space(true);
  ASSERT_TRUE(index->commit());
  ASSERT_TRUE(index->shed());
  EXPECT_FALSE(fs::exists(at("index.bin")));
  EXPECT_EQ(fs::file_size(at("index.delta")), kMergeEntries * kRecordSize);

  index->set_low_space(false);
  // Nothing was added since the last commit, so the decision must rest on the size of the delta
  // and not on new records.
  ASSERT_TRUE(index->commit());
  EXPECT_FALSE(fs::exists(at("index.delta")));
  EXPECT_EQ(fs::file_size(at("index.bin")), kMergeEntries * kRecordSize);
  EXPECT_EQ(index->blob_count(), kMergeEntries);
  EXPECT_EQ(index->get(spread_id(1, 77)), (Loc{0, 77, 100}));
  EXPECT_EQ(index->get(spread_id(2, 0)), (Loc{1, 0, 100}));
}

TEST_F(IndexTest, ShedMergesALargeDelta) {
  auto index = open();
  ASSERT_TRUE(index->add_pack(many_blobs(1, kMergeEntries), false));
  // There was no commit before this, so the merge must also take in records that were only added.
  ASSERT_TRUE(index->shed());
  EXPECT_FALSE(fs::exists(at("index.delta")));
  EXPECT_EQ(index->get(spread_id(1, 5)), (Loc{0, 5, 100}));
}

TEST_F(IndexTest, MergeOfAnEmptyDeltaTouchesNothing) {
  write_bytes(at("index.bin.tmp"), Bytes(3, 7));
  auto index = open();
  ASSERT_TRUE(index->add_pack(many_blobs(1, 3), false));
  ASSERT_TRUE(index->merge());
  // Put there while the index is open, this file is a marker: a merge that wrote a table would
  // overwrite it or rename it away.
  write_bytes(at("index.bin.tmp"), Bytes(3, 7));
  Bytes table = read_bytes(at("index.bin"));
  ASSERT_TRUE(index->merge());
  EXPECT_EQ(read_bytes(at("index.bin")), table);
  EXPECT_EQ(read_bytes(at("index.bin.tmp")), Bytes(3, 7));
  EXPECT_FALSE(fs::exists(at("index.delta")));
}

TEST_F(IndexTest, AFailedMergeLeavesTheDeltaInForce) {
  auto index = open();
  ASSERT_TRUE(index->add_pack(many_blobs(1, 3), false));
  ASSERT_TRUE(index->merge());
  Bytes table = read_bytes(at("index.bin"));
  ASSERT_TRUE(index->add_pack(many_blobs(2, 3), false));
  fs::create_directory(at("index.bin.tmp"));  // the new table cannot be written

  ASSERT_FALSE(index->merge());
  EXPECT_EQ(read_bytes(at("index.bin")), table);
  // Blobs of the second pack are only in the delta and those of the first only in the table, so
  // both must still be in use after the failure.
  EXPECT_EQ(index->get(spread_id(2, 1)), (Loc{1, 1, 100}));
  EXPECT_EQ(index->get(spread_id(1, 1)), (Loc{0, 1, 100}));
  // The failed merge must not have dropped or repeated the pending records: exactly three reach
  // the file.
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(fs::file_size(at("index.delta")), 3 * kRecordSize);

  fs::remove(at("index.bin.tmp"));
  ASSERT_TRUE(index->merge());
  EXPECT_FALSE(fs::exists(at("index.delta")));
  EXPECT_EQ(index->get(spread_id(2, 1)), (Loc{1, 1, 100}));
}

TEST_F(IndexTest, RecordsAddedAfterAMergeGoToANewDelta) {
  auto index = open();
  ASSERT_TRUE(index->add_pack(many_blobs(1, 3), false));
  ASSERT_TRUE(index->merge());
  ASSERT_TRUE(index->add_pack(many_blobs(2, 3), false));
  ASSERT_TRUE(index->commit());
  // The first pack's records are in the table, so the new delta holds just the three added since.
  EXPECT_EQ(fs::file_size(at("index.delta")), 3 * kRecordSize);
  index.reset();
  index = open();
  EXPECT_EQ(index->get(spread_id(1, 2)), (Loc{0, 2, 100}));
  EXPECT_EQ(index->get(spread_id(2, 2)), (Loc{1, 2, 100}));
}

TEST_F(IndexTest, ClosingWritesOutBufferedRecords) {
  auto index = open();
  ASSERT_TRUE(index->add_pack(many_blobs(1, 5), false));
  // This releases the only reference. No commit was made, so writing out is left to the
  // destructor.
  index.reset();
  EXPECT_EQ(open()->get(spread_id(1, 4)), (Loc{0, 4, 100}));
}

TEST_F(IndexTest, ClearEmptiesTheIndexButKeepsSeenSegments) {
  auto index = open();
  // Written after opening on purpose: an index without blobs that finds a non-empty segments list
  // starts afresh and would remove it.
  write_bytes(at("segments"), {'s', '\n'});
  ASSERT_TRUE(index->add_pack(many_blobs(1, 5), false));
  // One pack goes into the table and the next into the delta, so clearing has both files to remove
  // and both sources of lookups to empty.
  ASSERT_TRUE(index->merge());
  ASSERT_TRUE(index->add_pack(many_blobs(2, 5), false));
  ASSERT_TRUE(index->commit());
  ASSERT_TRUE(index->clear());
  for (auto name : {"index.bin", "index.delta", "packs.bin"}) EXPECT_FALSE(fs::exists(at(name))) << name;
  EXPECT_TRUE(fs::exists(at("segments")));
  EXPECT_FALSE(index->get(spread_id(1, 1)));
  EXPECT_FALSE(index->get(spread_id(2, 1)));
  EXPECT_EQ(index->pack_count(), 0u);
  EXPECT_EQ(index->blob_count(), 0u);

  ASSERT_TRUE(index->add_pack(many_blobs(3, 5), false));
  ASSERT_TRUE(index->commit());
  // Numbering starts again after clearing: packs.bin holds one record, and the new blobs name pack
  // 0.
  EXPECT_EQ(fs::file_size(at("packs.bin")), 17u);
  EXPECT_EQ(fs::file_size(at("index.delta")), 5 * kRecordSize);
  EXPECT_EQ(index->get(spread_id(3, 1)), (Loc{0, 1, 100}));
}

TEST_F(IndexTest, AdoptTakesTheSideIndexsFilesAndPacks) {
  auto index = open();
  ASSERT_TRUE(index->add_pack(many_blobs(1, 5), false));
  ASSERT_TRUE(index->commit());
  auto side = open_index(dir_ / "side");
  ASSERT_TRUE(side->add_pack(many_blobs(2, 1), false));
  ASSERT_TRUE(side->add_pack(many_blobs(3, 5), false));
  // The side index has two packs, so blobs of seed 3 name pack 1 and not 0. That shows whether the
  // side's numbering is carried over unchanged.
  ASSERT_TRUE(side->merge());

  ASSERT_TRUE(index->adopt(*side));
  EXPECT_FALSE(index->get(spread_id(1, 1)));
  EXPECT_EQ(index->get(spread_id(3, 1)), (Loc{1, 1, 100}));
  EXPECT_EQ(index->pack(1)->id, spread_id(3, ~0ULL));
  EXPECT_EQ(side->pack_count(), 0u);
  EXPECT_EQ(side->blob_count(), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "side" / "packs.bin"));

  // The side index no longer writes to the adopted pack table.
  ASSERT_TRUE(side->add_pack(many_blobs(4, 1), false));
  ASSERT_TRUE(side->commit());
  // The side's new pack must go to a packs.bin of its own. A file handle kept from before the
  // adoption would still lead to the adopted file and make it three records long.
  EXPECT_EQ(fs::file_size(at("packs.bin")), 2 * 17u);

  // The next pack must continue the adopted table as number 2, and both must still agree after
  // reopening.
  ASSERT_TRUE(index->add_pack(many_blobs(5, 1), false));
  ASSERT_TRUE(index->commit());
  index.reset();
  index = open();
  EXPECT_EQ(index->get(spread_id(3, 4)), (Loc{1, 4, 100}));
  EXPECT_EQ(index->get(spread_id(5, 0)), (Loc{2, 0, 100}));
}

TEST_F(IndexTest, AdoptingASideIndexWithoutTableKeepsOnlyItsPacks) {
  auto index = open();
  ASSERT_TRUE(index->add_pack(many_blobs(1, 5), false));
  ASSERT_TRUE(index->merge());
  auto side = open_index(dir_ / "side");
  ASSERT_TRUE(side->add_pack(segment_pack(spread_id(9), Tier::Cold, {}), false));
  ASSERT_TRUE(side->commit());
  ASSERT_TRUE(index->adopt(*side));
  // The old table has to go although the side has none to put in its place: its records name pack
  // 0, which is now a different pack.
  EXPECT_FALSE(fs::exists(at("index.bin")));
  EXPECT_EQ(index->blob_count(), 0u);
  EXPECT_EQ(index->pack(0), (PackInfo{spread_id(9), Tier::Cold}));
}

// Writes beyond `limit` bytes of any file fail (EFBIG) while this lives.
class FileSizeLimit {
 public:
  // The limit holds for the whole process. SIGXFSZ is ignored before the limit is lowered, because
  // by default that signal ends the process instead of letting the write fail with EFBIG.
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. An unprivileged process cannot raise its hard limit again,
    // so the destructor could not restore that one.
    rlimit lower{limit, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

// A write that fails halfway must not shift the records after it: pack
// number i stays record i of packs.bin, and delta records stay whole.
TEST_F(IndexTest, AWriteThatFailsHalfwayLeavesWholeRecords) {
  auto index = open();
  ASSERT_TRUE(index->add_pack(many_blobs(1, 1), false));
  {
    // 22 bytes hold the first pack record and 5 bytes of the second, so the write is cut inside a
    // record.
    FileSizeLimit limit(17 + 5);
    auto failed = index->add_pack(many_blobs(2, 1), false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(os_code(failed.error()), EFBIG);
    EXPECT_NE(failed.error().full().find(at("packs.bin").string()), std::string::npos) << failed.error().full();
  }
  EXPECT_EQ(index->pack_count(), 1u);
  // This pack must become number 1. If the 5 stray bytes stayed in front of it, its record would
  // be misaligned and every later number would read the wrong id.
  ASSERT_TRUE(index->add_pack(many_blobs(3, 1), false));
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(fs::file_size(at("packs.bin")), 2 * 17u);

  // 64 KiB of delta buffer reaches the file only partly, then all of it.
  const size_t per_buffer = (64 << 10) / kRecordSize + 1;
  {
    // 1000 bytes are 35 records and 20 bytes of another, so the limit again falls inside a record.
    FileSizeLimit limit(fs::file_size(at("index.delta")) + 1000);
    ASSERT_FALSE(index->add_pack(many_blobs(4, per_buffer * 2), false));
    // The records that could not be written are still pending, so the commit must report the
    // failure too.
    ASSERT_FALSE(index->commit());
  }
  // Adding the same pack again after the failure must lead to every blob being found, whichever of
  // its records had already been taken in.
  ASSERT_TRUE(index->add_pack(many_blobs(4, per_buffer * 2), false));
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(fs::file_size(at("index.delta")) % kRecordSize, 0u);
  index.reset();
  index = open();
  EXPECT_EQ(index->pack(1)->id, spread_id(3, ~0ULL));
  EXPECT_EQ(index->get(spread_id(3, 0)), (Loc{1, 0, 100}));
  // A step of 97 samples blobs from one end of the pack to the other, so both buffers' worth of
  // records are covered.
  for (size_t i = 0; i < per_buffer * 2; i += 97) {
    EXPECT_EQ(index->get(spread_id(4, i)), (Loc{2, static_cast<uint32_t>(i), 100})) << i;
  }
}

// The new table's temporary is as large as the table: neither a merge that
// fails nor one that was killed may leave it taking that space.
TEST_F(IndexTest, NoMergeTemporaryOutlivesAFailedMergeOrAnOpening) {
  auto index = open();
  ASSERT_TRUE(index->add_pack(many_blobs(1, 3), false));
  ASSERT_TRUE(index->merge());
  const Bytes table = read_bytes(at("index.bin"));
  ASSERT_TRUE(index->add_pack(many_blobs(2, 5000), false));
  {
    // The merged table needs 5003 records of 28 bytes, about 140,000, so writing it stops early at
    // 4096.
    FileSizeLimit limit(4096);
    auto failed = index->merge();
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error().has<OsError>());
    EXPECT_EQ(os_code(failed.error()), EFBIG);
    EXPECT_NE(failed.error().full().find(at("index.bin.tmp").string()), std::string::npos)
        << failed.error().full();
  }
  EXPECT_FALSE(fs::exists(at("index.bin.tmp")));
  EXPECT_EQ(read_bytes(at("index.bin")), table);
  // The last blob added is still found although the merge failed and no commit has been made yet.
  EXPECT_EQ(index->get(spread_id(2, 4999)), (Loc{1, 4999, 100}));
  ASSERT_TRUE(index->commit());

  // As a merge killed halfway leaves it.
  index.reset();
  write_bytes(at("index.bin.tmp"), Bytes(5000, 7));
  index = open();
  // Opening removes the leftover without reading it as a table, and the delta committed before
  // still supplies the second pack's blobs.
  EXPECT_FALSE(fs::exists(at("index.bin.tmp")));
  EXPECT_EQ(index->get(spread_id(1, 2)), (Loc{0, 2, 100}));
  EXPECT_EQ(index->get(spread_id(2, 4999)), (Loc{1, 4999, 100}));
  ASSERT_TRUE(index->merge());
  EXPECT_EQ(index->get(spread_id(2, 4999)), (Loc{1, 4999, 100}));
}

}  // namespace
}  // namespace ferrolune::index
