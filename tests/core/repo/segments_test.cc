/*
 * Drives index segments from a list of packs to a sealed object in storage, then into the local
 * index and the list of seen segments, and shows how a segment that could not be sent waits in the
 * state folder. Writes go through a FaultyStore, which can fail a chosen put, while results are
 * read straight from the local store behind it. Storage comes first, then the index, then the seen
 * list, so a failure at one step leaves the later ones untouched. Held segments keep their name
 * from holding to sending.
 */
#include "core/repo/segments.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/hex.h"
#include "base/random.h"
#include "base/state_names.h"
#include "core/index/segment_object.h"
#include "core/store/local.h"
#include "core/repo/state_folder.h"
#include "platform/folders.h"
#include "platform/read_file.h"
#include "tests/support/faulty_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/key_copy.h"

namespace ferrolune::repo {
namespace {
namespace fs = std::filesystem;
using ferrolune::testing::FaultyStore;
using ferrolune::testing::Op;
using ferrolune::testing::TempDir;
using index::SegmentPack;

// Tiers alternate and sizes grow with the position: pack 0 is Hot with 65536, pack 1 is Meta with
// 131072. Neighbouring packs thus differ in more than their random ids when a test compares them.
std::vector<SegmentPack> some_packs(int n, uint8_t seed) {
  std::vector<SegmentPack> packs;
  for (int p = 0; p < n; ++p) {
    SegmentPack sp{random::new_id(), p % 2 ? pack::Tier::Meta : pack::Tier::Hot,
                   65536u * (p + 1), {}};
    for (uint32_t e = 0; e < 3; ++e) {
      Id16 id = random::new_id();
      // The first byte carries the seed, so blobs from calls with different seeds cannot share an
      // id.
      id[0] = seed;
      // The offsets come out as 21, 121 and 221, so a lookup that returned the wrong entry of a
      // pack would show.
      sp.entries.push_back({id, pack::BlobKind::Data, 21 + 100 * e, 100});
    }
    packs.push_back(std::move(sp));
  }
  return packs;
}

// Members are initialised in declaration order before the constructor body runs: `state` and
// `local` need `dir`, and `faulty` needs `local`. The index and the seen list are filled in the
// body, once the state folder exists. Destruction runs the other way, so the temporary folder goes
// last.
struct SegmentTest : ::testing::Test {
  SegmentTest() {
    fs::create_directories(dir / "backup");
    fs::create_directories(state);
    index = index::Index::open(state).value();
    seen.set(index::SeenSegments::load(state / names::kSegments));
  }
  // Listed keys carry the prefix "index/", which is six characters long, and substr(6) leaves the
  // bare name that the seen list and the held folder use.
  std::vector<std::string> segment_names() {
    std::vector<std::string> names;
    auto listed = local->list("index/");
    EXPECT_TRUE(listed);
    for (const auto& o : *listed) names.push_back(o.key.substr(6));
    return names;
  }
  std::vector<SegmentPack> stored(const std::string& name) {
    return index::open_segment(keys, local->get("index/" + name).value()).value();
  }
  std::unordered_set<std::string> seen_names() const { return seen.copy().names(); }
  fs::path held() const { return state / names::kHeldSegments; }
  std::vector<std::string> held_names() const { return platform::names_or_none(held()); }
  // Passes no folder to hold a failed segment in, so a failed put leaves nothing behind. The test
  // of holding on failure calls write_segment itself with `state` as the last argument.
  Result<void> write(std::span<const SegmentPack> packs) {
    return write_segment(*faulty, keys, *index, seen, packs);
  }

  TempDir dir;
  fs::path state = dir / "state";
  std::shared_ptr<store::Store> local = store::local::open(dir / "backup", false);
  std::shared_ptr<FaultyStore> faulty = std::make_shared<FaultyStore>(local);
  keys::Keys keys = keys::Keys::generate();
  std::shared_ptr<index::Index> index;
  Locked<index::SeenSegments> seen;
};

TEST_F(SegmentTest, WrittenSegmentIsStoredAndRecorded) {
  const auto packs = some_packs(3, 1);
  ASSERT_TRUE(write(packs));
  auto names = segment_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(is_object_name(names[0]));
  EXPECT_EQ(stored(names[0]), packs);
  EXPECT_TRUE(seen_names().contains(names[0]));
  // Loading the list from its file again shows that it was saved and not only changed in memory.
  EXPECT_EQ(index::SeenSegments::load(state / names::kSegments).names(), seen_names());
  const SegmentPack& p = packs[1];
  // The index answers with its own reference to a pack, which index->pack() turns back into the
  // pack's id. The entry looked up is the third of the second pack, at offset 221.
  auto loc = index->get(p.entries[2].id);
  ASSERT_TRUE(loc);
  EXPECT_EQ(index->pack(loc->pack)->id, p.id);
  EXPECT_EQ(loc->offset, p.entries[2].offset);
}

TEST_F(SegmentTest, ANewSegmentReplacesWhereTheIndexPutABlob) {
  auto first = some_packs(1, 1);
  ASSERT_TRUE(write(first));
  auto moved = some_packs(1, 2);
  // The same blob id now stands in two packs, and the lookup must give the pack written last.
  moved[0].entries[0].id = first[0].entries[0].id;
  ASSERT_TRUE(write(moved));
  auto loc = index->get(first[0].entries[0].id);
  EXPECT_EQ(index->pack(loc->pack)->id, moved[0].id);
}

// The blocks share one fixture and run in order, so what one leaves in storage counts in the next.
// Each block breaks a later step than the one before it, once the empty list is done.
TEST_F(SegmentTest, EachFailurePointOfWritingLeavesWhatItShould) {
  const auto packs = some_packs(2, 3);
  {
    SCOPED_TRACE("nothing to write");
    ASSERT_TRUE(write({}));
    EXPECT_TRUE(segment_names().empty());
    EXPECT_EQ(faulty->calls(Op::Put), 0u);
  }
  {
    SCOPED_TRACE("the put fails: nothing recorded");
    faulty->fail_nth(Op::Put, 1, Error::text("storage said no"));
    auto r = write(packs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "storage said no");
    EXPECT_TRUE(segment_names().empty());
    EXPECT_EQ(index->blob_count(), 0u);
    EXPECT_TRUE(seen_names().empty());
    EXPECT_TRUE(held_names().empty());
  }
  {
    SCOPED_TRACE("the put fails with a folder to hold it in: held, nothing recorded");
    // The 1 counts from this call on: a put has already failed in the block above.
    faulty->fail_nth(Op::Put, 1, Error::text("storage said no"));
    // Holding the segment does not turn the failure into success: the caller still gets the put's
    // error, and the index and seen list stay empty until the segment is really stored.
    auto r = write_segment(*faulty, keys, *index, seen, packs, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "storage said no");
    ASSERT_EQ(held_names().size(), 1u);
    EXPECT_TRUE(is_object_name(held_names()[0]));
    EXPECT_EQ(index::open_segment(keys, platform::read_file(held() / held_names()[0],
                                                            store::kMaxObject)
                                            .value())
                  .value(),
              packs);
    EXPECT_TRUE(segment_names().empty());
    EXPECT_EQ(index->blob_count(), 0u);
    EXPECT_TRUE(seen_names().empty());
    fs::remove_all(held());
  }
  {
    SCOPED_TRACE("the index cannot take the packs: stored, not seen");
    fs::remove(state / names::kPackTable);
    // A folder in the place of the pack table's file makes writing it fail, even for a user whom
    // file permissions would not stop. By then the object is in storage, and it stays there.
    fs::create_directory(state / names::kPackTable);
    EXPECT_FALSE(write(packs));
    EXPECT_EQ(segment_names().size(), 1u);
    EXPECT_TRUE(seen_names().empty());
    fs::remove(state / names::kPackTable);
  }
  {
    SCOPED_TRACE("the seen list cannot be written: stored and indexed, not seen");
    fs::remove(state / names::kSegments);
    fs::create_directory(state / names::kSegments);
    // The old index lost its pack table in the block above, so a new one in its own folder takes
    // the packs and only the seen list can fail.
    index = index::Index::open(dir / "fresh").value();
    EXPECT_FALSE(write(packs));
    // One object is left from the block above and one is new, since each write stores its segment
    // under a new name.
    EXPECT_EQ(segment_names().size(), 2u);
    EXPECT_TRUE(index->get(packs[1].entries[0].id));
    EXPECT_TRUE(seen_names().empty());
  }
}

TEST_F(SegmentTest, HeldSegmentsWaitForTheNextSend) {
  const std::string name = random::new_name();
  const auto packs = some_packs(2, 5);
  ASSERT_TRUE(hold_segment(state, keys, name, packs));
  EXPECT_EQ(held_names(), std::vector<std::string>{name});
  EXPECT_TRUE(segment_names().empty());
  Bytes held_bytes = platform::read_file(held() / name, store::kMaxObject).value();
  EXPECT_EQ(index::open_segment(keys, held_bytes).value(), packs);

  // A later run sends it, sealed afresh.
  keys::Keys same = ferrolune::testing::copy_of(keys);
  ASSERT_TRUE(send_held_segments(state, *faulty, same));
  EXPECT_TRUE(held_names().empty());
  EXPECT_EQ(segment_names(), std::vector<std::string>{name});
  EXPECT_EQ(stored(name), packs);
  // Sealing the same packs twice gives different bytes, so equal bytes would mean that the held
  // file had been copied as it was.
  EXPECT_NE(local->get("index/" + name).value(), held_bytes);
}

TEST_F(SegmentTest, SendingLeavesOddNamesAndDropsForeignSegments) {
  EXPECT_TRUE(send_held_segments(state, *faulty, keys));  // no folder yet
  const auto packs = some_packs(1, 6);
  const std::string mine = random::new_name(), foreign = random::new_name();
  ASSERT_TRUE(hold_segment(state, keys, mine, packs));
  // Its name is well formed but other keys sealed it. It cannot be opened, so it is deleted
  // without being sent, which the single put below confirms.
  ASSERT_TRUE(hold_segment(state, keys::Keys::generate(), foreign, packs));
  // Each name misses the form of 32 lower-case hex digits in one way: a suffix, one digit too few,
  // upper case, one digit too many. Such files are neither sent nor deleted.
  const std::vector<std::string> odd = {mine + ".tmp", std::string(31, 'a'),
                                        std::string(32, 'A'), std::string(33, 'b')};
  for (const std::string& n : odd) std::ofstream(held() / n) << "x";

  ASSERT_TRUE(send_held_segments(state, *faulty, keys));
  EXPECT_EQ(segment_names(), std::vector<std::string>{mine});
  EXPECT_EQ(faulty->calls(Op::Put), 1u);
  auto left = held_names();
  std::sort(left.begin(), left.end());
  auto want = odd;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
}

// Of three held segments the first goes out, the second fails and the third is not tried. A held
// file is deleted only after its own put succeeded, so a second send finds exactly the two that
// remain.
TEST_F(SegmentTest, AFailedSendStopsAndKeepsWhatIsLeft) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(hold_segment(state, keys, random::new_name(), some_packs(1, 7)));
  faulty->fail_nth(Op::Put, 2, Error::text("storage said no"));
  auto r = send_held_segments(state, *faulty, keys);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "storage said no");
  EXPECT_EQ(segment_names().size(), 1u);
  EXPECT_EQ(held_names().size(), 2u);
  for (const std::string& n : segment_names()) {
    EXPECT_FALSE(fs::exists(held() / n));
  }
  ASSERT_TRUE(send_held_segments(state, *faulty, keys));
  EXPECT_EQ(segment_names().size(), 3u);
  EXPECT_TRUE(held_names().empty());
}

TEST_F(SegmentTest, HoldOrPutPutsWhenItCannotHold) {
  const std::string name = random::new_name();
  const auto packs = some_packs(1, 8);
  ASSERT_TRUE(hold_or_put_segment(state, *faulty, keys, name, packs));
  EXPECT_TRUE(segment_names().empty());
  EXPECT_EQ(held_names(), std::vector<std::string>{name});

  fs::remove_all(held());
  // A plain file where the held folder belongs makes holding impossible, so the segment goes to
  // storage under the same name.
  std::ofstream(held()) << "not a folder";
  ASSERT_TRUE(hold_or_put_segment(state, *faulty, keys, name, packs));
  EXPECT_EQ(stored(name), packs);
  // With both ways closed, the caller gets the error of the put, not that of the failed holding.
  faulty->fail_nth(Op::Put, 1, Error::text("storage said no"));
  EXPECT_EQ(hold_or_put_segment(state, *faulty, keys, name, packs).error().message(),
            "storage said no");
}

}  // namespace
}  // namespace ferrolune::repo
