// A process that adds and commits is killed at random moments, inside adds,
// commits and merges; every reopening must find all that was committed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "core/index/index.h"
#include "tests/core/index/index_fixture.h"
#include "tests/support/crash.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::index {
namespace {

using namespace test;

// A batch is enough entries that every fourth commit merges.
constexpr size_t kPacksPerBatch = 64;
constexpr size_t kEntriesPerPack = kMergeEntries / 4 / kPacksPerBatch;
constexpr int kRounds = 6;

Id16 pack_id(uint64_t batch, uint64_t p) { return spread_id(batch * 1000 + p, 0x9ac); }
Id16 blob_id(uint64_t batch, uint64_t p, uint64_t e) { return spread_id((batch * 1000 + p) * 1000 + e, 0xb1); }
Loc planned(uint64_t e) { return Loc{0, static_cast<uint32_t>(e * 100), static_cast<uint32_t>(100 + e)}; }

SegmentPack batch_pack(uint64_t batch, uint64_t p) {
  SegmentPack pack{pack_id(batch, p), pack::Tier::Hot, 0, {}};
  for (uint64_t e = 0; e < kEntriesPerPack; ++e) {
    pack.entries.push_back({blob_id(batch, p, e), pack::BlobKind::Data, planned(e).offset, planned(e).len});
  }
  return pack;
}

// The child: adds and commits batch after batch, reporting each commit,
// until it is killed.
[[noreturn]] void add_until_killed(const std::filesystem::path& folder, uint64_t batch, int report) {
  auto index = Index::open(folder);
  if (!index) ::_exit(2);
  for (;; ++batch) {
    for (uint64_t p = 0; p < kPacksPerBatch; ++p) {
      if (!(*index)->add_pack(batch_pack(batch, p), false)) ::_exit(3);
    }
    if (!(*index)->commit()) ::_exit(4);
    testing::send_report(report, batch);
  }
}

// Blobs of a batch that are found where they were planned; a found blob in
// the wrong place counts as a fault.
size_t found(const Index& index, uint64_t batch, size_t& faults) {
  size_t n = 0;
  for (uint64_t p = 0; p < kPacksPerBatch; ++p) {
    for (uint64_t e = 0; e < kEntriesPerPack; ++e) {
      auto loc = index.get(blob_id(batch, p, e));
      if (!loc) continue;
      auto pack = index.pack(loc->pack);
      bool right = pack && pack->id == pack_id(batch, p) && loc->offset == planned(e).offset &&
                   loc->len == planned(e).len;
      right ? ++n : ++faults;
    }
  }
  return n;
}

TEST(IndexCrash, KilledWhileAddingCommittingOrMergingLosesNothingCommitted) {
  testing::TempDir dir;
  std::mt19937_64 rng(7);
  int64_t committed = -1;  // the last batch whose commit returned
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    testing::CrashChild child([&](int report) {
      add_until_killed(dir.path(), static_cast<uint64_t>(committed + 1), report);
    });
    const int64_t wait_for = committed + 1 + static_cast<int64_t>(rng() % 3);
    while (committed < wait_for) {
      auto reported = child.report<uint64_t>();
      if (!reported) break;
      committed = static_cast<int64_t>(*reported);
    }
    // Often at once, while the next adds still sit in the write buffer; else
    // anywhere in the adds, the commit or a merge.
    std::chrono::microseconds delay{0};
    if (rng() % 3 != 0) delay = std::chrono::microseconds(rng() % 40'000);
    const testing::Ending ending = child.kill_after(delay);
    // A report may have come after the last one read.
    while (auto reported = child.report<uint64_t>()) committed = static_cast<int64_t>(*reported);
    ASSERT_TRUE(ending.killed()) << "the child " << ending;
    ASSERT_GE(committed, wait_for);

    auto index = open_index(dir.path());
    ASSERT_TRUE(index);
    size_t faults = 0;
    for (int64_t batch = 0; batch <= committed; ++batch) {
      EXPECT_EQ(found(*index, static_cast<uint64_t>(batch), faults), kPacksPerBatch * kEntriesPerPack) << batch;
    }
    found(*index, static_cast<uint64_t>(committed + 1), faults);
    EXPECT_EQ(faults, 0u);
  }
}

}  // namespace
}  // namespace ferrolune::index
