// The table's directory narrows each search to a bucket: whatever the table,
// a search of the bucket must answer exactly as a plain search of the whole
// table does.
#include "core/index/table_directory.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "base/hex.h"
#include "core/index/index.h"
#include "tests/core/index/index_fixture.h"

namespace ferrolune::index {
namespace {

using namespace test;

// An id whose first 8 bytes are `key` and last 8 bytes `tail`.
Id16 keyed_id(uint64_t key, uint64_t tail) {
  Id16 id;
  store_be64(id.data(), key);
  store_be64(id.data() + 8, tail);
  return id;
}

std::optional<Loc> through_directory(ByteView table, const TableDirectory& dir, const Id16& id) {
  return find_in_span(table, id, dir.bucket(id_key(id.data())));
}

// Looks every probe up through the directory and in a plain map of the
// table's records.
void expect_agrees_with_plain_search(ByteView table, const TableDirectory& dir,
                                     const std::vector<Id16>& probes) {
  std::map<Id16, Loc> plain;
  for (size_t at = 0; at + kRecordSize <= table.size(); at += kRecordSize) {
    plain.emplace(record_id(&table[at]), record_loc(&table[at]));
  }
  size_t wrong = 0;
  for (const Id16& id : probes) {
    auto it = plain.find(id);
    std::optional<Loc> got = through_directory(table, dir, id);
    bool right = it == plain.end() ? !got : got == it->second;
    if (!right && ++wrong <= 5) ADD_FAILURE() << "id " << hex::encode(id) << (got ? " found" : " missed");
  }
  EXPECT_EQ(wrong, 0u);
}

struct Case {
  std::string name;
  std::vector<Id16> ids;     // the table's
  std::vector<Id16> absent;  // probes besides the table's own ids
};

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"empty table", {}, {spread_id(1), filled_id(0), filled_id(0xff)}});
  out.push_back({"one record", {filled_id(0x80)}, {filled_id(0), filled_id(0x7f), filled_id(0x81), filled_id(0xff)}});

  Case one_bucket{"all ids in one bucket", {}, {}};
  for (uint64_t i = 0; i < 3000; ++i) {
    uint64_t key = 0x5a5a'0000'0000'0000 | (mix(i) >> 16);
    (i % 2 ? one_bucket.absent : one_bucket.ids).push_back(keyed_id(key, mix(~i)));
  }
  for (uint64_t i = 0; i < 500; ++i) one_bucket.absent.push_back(spread_id(i));
  out.push_back(std::move(one_bucket));

  // 768 records split by 8 bits: every bucket's first and last possible key
  // is a record, next to keys one below and one above.
  Case edges{"ids at bucket boundaries", {}, {}};
  for (uint64_t p = 0; p < 256; ++p) {
    const uint64_t first = p << 56, last = first | 0x00ff'ffff'ffff'ffff;
    edges.ids.push_back(keyed_id(first, p));
    edges.ids.push_back(keyed_id(last, p));
    edges.ids.push_back(keyed_id(first | (mix(p) >> 8), p));
    edges.absent.push_back(keyed_id(first, p + 1));
    edges.absent.push_back(keyed_id(last, p + 1));
    if (p > 0) edges.absent.push_back(keyed_id(first - 1, p));
    if (p < 255) edges.absent.push_back(keyed_id(last + 1, p));
  }
  out.push_back(std::move(edges));

  // Keys only in the middle half of the key space.
  Case middle{"misses before the first and after the last record", {}, {}};
  for (uint64_t i = 0; i < 2000; ++i) middle.ids.push_back(keyed_id((mix(i) >> 1) + (1ULL << 62), i));
  auto [lo, hi] = std::minmax_element(middle.ids.begin(), middle.ids.end(), [](const Id16& a, const Id16& b) {
    return compare_ids(a.data(), b.data()) < 0;
  });
  middle.absent = {filled_id(0), filled_id(0xff), keyed_id(id_key(lo->data()) - 1, ~0ULL),
                   keyed_id(id_key(lo->data()), 0), keyed_id(id_key(hi->data()) + 1, 0),
                   keyed_id(id_key(hi->data()), ~0ULL), keyed_id(0, 0), keyed_id(~0ULL, ~0ULL)};
  out.push_back(std::move(middle));

  Case spread{"spread ids", {}, {}};
  for (uint64_t i = 0; i < 20000; ++i) spread.ids.push_back(spread_id(i));
  for (uint64_t i = 20000; i < 40000; ++i) spread.absent.push_back(spread_id(i));
  out.push_back(std::move(spread));

  Case same_key{"ids sharing their first eight bytes", {}, {}};
  for (uint64_t i = 0; i < 1000; ++i) (i % 2 ? same_key.absent : same_key.ids).push_back(keyed_id(0x4242, mix(i)));
  out.push_back(std::move(same_key));
  return out;
}

TEST(TableDirectory, BucketSearchAnswersAsAPlainSearchDoes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Bytes table = table_of(c.ids);
    TableDirectory dir = TableDirectory::of(table);
    ASSERT_TRUE(dir.built());
    EXPECT_EQ(dir.records(), c.ids.size());
    if (c.name == "ids at bucket boundaries") {
      ASSERT_EQ(dir.bits(), 8u);
    }
    std::vector<Id16> probes = c.ids;
    probes.insert(probes.end(), c.absent.begin(), c.absent.end());
    expect_agrees_with_plain_search(table, dir, probes);

    // A merge sizes its directory before it knows how many of the delta's
    // records replace the table's.
    TableDirectory::Builder builder(2 * c.ids.size() + 1);
    for (size_t at = 0; at < table.size(); at += kRecordSize) builder.add_record(&table[at]);
    expect_agrees_with_plain_search(table, std::move(builder).finish(), probes);
  }
}

// A directory of a longer table used on a shorter one, or on one cut in a
// record, stays inside it.
TEST(TableDirectory, BucketsPastTheTableAreCutToIt) {
  std::vector<Id16> ids;
  for (uint64_t i = 0; i < 3000; ++i) ids.push_back(spread_id(i));
  Bytes table = table_of(ids);
  TableDirectory dir = TableDirectory::of(table);
  for (size_t size : {size_t{0}, 27 * size_t{1}, 1500 * kRecordSize, 1500 * kRecordSize + 13}) {
    SCOPED_TRACE(size);
    expect_agrees_with_plain_search(ByteView(table).first(size), dir, ids);
  }
}

// Bytes that are not a sorted table (a corrupt file) give wrong answers at
// worst: every bucket lies within the table and the search stays in it.
TEST(TableDirectory, UnsortedBytesGiveBucketsWithinTheTable) {
  std::mt19937_64 rng(5);
  Bytes table(1000 * kRecordSize);
  for (uint8_t& b : table) b = static_cast<uint8_t>(rng());
  TableDirectory dir = TableDirectory::of(table);
  for (int i = 0; i < 5000; ++i) {
    Id16 id = spread_id(rng());
    Span bucket = dir.bucket(id_key(id.data()));
    ASSERT_LE(bucket.lo, bucket.hi);
    ASSERT_LE(bucket.hi, 1000u);
    (void)find_in_span(table, id, bucket);
  }
}

}  // namespace
}  // namespace ferrolune::index
