// The prune over histories made through the library: what goes, what is
// rewritten, that every kept snapshot still reads back byte for byte, and
// how it stops when something is wrong or in the way.
#include "core/upkeep/prune.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "base/error_kinds.h"
#include "base/random.h"
#include "core/repo/notes.h"
#include "core/upkeep/guards.h"
#include "core/upkeep/strays.h"
#include "tests/core/upkeep/fake_sharing.h"
#include "tests/core/upkeep/history.h"

namespace ferrolune::retention {
namespace {
using namespace testing;

constexpr uint64_t kStart = 1'699'920'000;  // 2023-11-14 00:00 UTC

struct PruneTest : HistoryTest {
  // `passes` snapshots 8 hours apart. Each pass adds a file that only its
  // own snapshot holds and one that every later snapshot keeps, so the
  // hot pack of a snapshot that goes is mostly dead.
  void make_history(int passes) {
    Files files = {{"stable/base", noise(3 * kChunk + 5)}};
    for (int n = 0; n < passes; ++n) {
      Files now = files;
      now["churn/a" + std::to_string(n)] = noise(4 * kChunk);
      files["tail/b" + std::to_string(n)] = noise(kChunk / 2);
      now["tail/b" + std::to_string(n)] = files["tail/b" + std::to_string(n)];
      const repo::Snapshot s = backup(now, kStart + n * 8 * 3'600);
      history.emplace_back(s, now);
    }
    sharing.now = kStart + passes * 8 * 3'600;
  }

  Result<PruneReport> prune(std::optional<ColdMove> cold = std::nullopt) {
    return prune_with(*repo, policy, cold, control, sharing);
  }

  std::set<std::string> stored_snapshots() {
    std::set<std::string> ids;
    for (const std::string& key : keys_under("snapshots/"))
      if (repo::is_object_name(key)) ids.insert(key.substr(10));
    return ids;
  }

  // Every snapshot still in storage reads back as it was made.
  void expect_all_read_back() {
    const std::set<std::string> ids = stored_snapshots();
    for (const auto& [s, files] : history) {
      if (!ids.contains(s.id)) continue;
      EXPECT_EQ(read_back(s), files) << "snapshot " << s.seq;
    }
  }

  Retention policy = Retention::standard(false);
  control::Control control;
  FakeSharing sharing{dir / "sides", keys};
  std::vector<std::pair<repo::Snapshot, Files>> history;
};

TEST_F(PruneTest, RemovesWhatThePolicyLetsGoAndKeepsTheRestWhole) {
  make_history(30);
  const std::vector<std::string> segments_before = keys_under("index/");
  std::vector<repo::Snapshot> list;
  for (const auto& [s, f] : history) list.push_back(s);
  const std::set<std::string> keep = policy.keep_past(list, sharing.now, {});
  ASSERT_LT(keep.size(), list.size());

  auto report = prune();
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_EQ(report->snapshots_removed, list.size() - keep.size());
  EXPECT_EQ(stored_snapshots(), keep);
  EXPECT_GT(report->packs_rewritten, 0u);
  EXPECT_GT(report->packs_deleted, report->packs_rewritten);
  EXPECT_GT(report->stored_bytes_freed, 0u);
  for (const std::string& old : segments_before) EXPECT_FALSE(stored(old)) << old;
  EXPECT_FALSE(keys_under("index/").empty());
  expect_all_read_back();

  auto again = prune();
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_EQ(again->snapshots_removed, 0u);
  EXPECT_EQ(again->packs_deleted, 0u);
  EXPECT_EQ(again->packs_rewritten, 0u);
  EXPECT_EQ(stored_snapshots(), keep);
  expect_all_read_back();
}

}  // namespace
}  // namespace ferrolune::retention
