// The prune with the sharing code a real prune runs with, after a backup
// pass was cut short before it settled its snapshot: the prune settles it
// first and judges the backup as settling left it, and a settling that
// fails stops the prune before anything is deleted.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error_kinds.h"
#include "core/repo/lease.h"
#include "core/upkeep/prune.h"
#include "core/upkeep/prune_sharing.h"
#include "tests/core/upkeep/history.h"

namespace ferrolune::retention {
namespace {

using testing::Files;
using testing::noise;

constexpr uint64_t kStart = 1'699'920'000;  // 2023-11-14 00:00 UTC
constexpr uint64_t kApart = 8 * 3'600;

// The real sharing, judging on the test's calendar; `on_lease` runs once
// the prune holds its lease.
struct OnCalendar : Sharing {
  Result<std::unique_ptr<PruneLease>> take_lease(repo::Repo& repo) override {
    auto lease = Sharing::take_lease(repo);
    if (lease && on_lease) on_lease();
    return lease;
  }
  uint64_t now_unix(const repo::Repo&) override { return now; }
  uint64_t now = 0;
  std::function<void()> on_lease;
};

struct PruneSettle : testing::HistoryTest {
  // `passes` snapshots kApart apart, each holding a file of its own, so
  // that the policy lets some of them go.
  void make_history(int passes) {
    for (int i = 0; i < passes; ++i) {
      Files files{{"own/" + std::to_string(i), noise(kChunk)}};
      history.push_back(backup(files, kStart + uint64_t(i) * kApart));
    }
    sharing.now = kStart + uint64_t(passes) * kApart;
  }

  // The pass after the history, cut short after its snapshot object landed:
  // whole when its data was recorded, short of blobs when its tree is in no
  // segment.
  repo::Snapshot interrupted(bool whole) {
    const uint64_t time = kStart + history.size() * kApart;
    repo::Snapshot s;
    if (whole) {
      s = backup({{"own/last", noise(kChunk)}}, time);
    } else {
      s = make(++seq_);
      s.time_unix = time;
      s.roots = {repo::Root{"/home/anna", random::new_id(), std::nullopt}};
      EXPECT_TRUE(repo->save_named(s));
    }
    repo->expect_snapshot(s);
    return s;
  }

  // What the policy lets go of `list` at the sharing's now.
  uint64_t let_go(const std::vector<repo::Snapshot>& list) {
    return list.size() - policy.keep_past(list, sharing.now, {}).size();
  }

  std::set<std::string> stored_snapshots() {
    std::set<std::string> ids;
    for (const std::string& key : keys_under("snapshots/"))
      if (repo::is_object_name(key)) ids.insert(key.substr(10));
    return ids;
  }
  Result<PruneReport> prune() {
    return prune_with(*repo, policy, std::nullopt, control, sharing);
  }

  Retention policy = Retention::standard(false);
  control::Control control;
  OnCalendar sharing;
  std::vector<repo::Snapshot> history;
};

TEST_F(PruneSettle, AWholeSnapshotStaysAndCountsInTheJudgment) {
  make_history(12);
  const repo::Snapshot last = interrupted(true);
  std::vector<repo::Snapshot> all = history;
  all.push_back(last);
  ASSERT_GT(let_go(all), 0u);

  auto report = prune();
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_FALSE(repo->unsettled());
  EXPECT_EQ(report->snapshots_removed, let_go(all));
  EXPECT_EQ(stored_snapshots(), policy.keep_past(all, sharing.now, {}));
  EXPECT_TRUE(stored_snapshots().contains(last.id));
  EXPECT_EQ(read_back(last).size(), 1u);
}

// Without settling, the walk finds the tree missing and nothing is pruned.
TEST_F(PruneSettle, ASnapshotShortOfBlobsIsTakenBackNotCountedAndThePruneGoesOn) {
  make_history(12);
  const repo::Snapshot broken = interrupted(false);

  auto report = prune();
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_FALSE(stored_snapshots().contains(broken.id));
  EXPECT_EQ(report->snapshots_removed, let_go(history));
  EXPECT_EQ(stored_snapshots(), policy.keep_past(history, sharing.now, {}));

  // The next settling finds it gone and lets the note go.
  auto again = prune();
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_EQ(again->snapshots_removed, 0u);
  EXPECT_FALSE(repo->unsettled());
}

TEST_F(PruneSettle, ASnapshotThatNeverLandedIsForgottenAndItsNumberGivenBack) {
  make_history(12);
  repo::Snapshot lost = make(seq_ + 1);
  lost.time_unix = sharing.now;
  repo->expect_snapshot(lost);
  repo->raise_high_seq(lost.seq);  // the save was under way when the pass ended

  auto report = prune();
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_FALSE(repo->unsettled());
  EXPECT_EQ(repo->high_seq(), seq_);
  EXPECT_EQ(report->snapshots_removed, let_go(history));
}

// A whole snapshot, so that a prune that went on past the failure would
// delete what the policy lets go.
TEST_F(PruneSettle, ASettlingThatFailsStopsThePruneBeforeAnythingGoes) {
  struct Case {
    const char* name;
    std::function<void()> once_leased;
    std::function<bool(const Error&)> expected;
  };
  repo::Repo::Ref other;
  std::unique_ptr<lease::Lease> others_lease;
  const std::vector<Case> cases = {
      // The settling's first read is the snapshot it looks for.
      {"storage fails a read",
       [&] { store->fail_nth(ferrolune::testing::Op::Get, 1, Error::of(store::Unwell{"slow down"})); },
       [](const Error& e) { return e.has<store::Unwell>(); }},
      // The prune's lease ran late and another computer took up a prune
      // meanwhile: the renewal the settling makes first is refused.
      {"the lease cannot be renewed",
       [&] {
         clock.advance(std::chrono::seconds(lease::kFreshFor + 1));
         other = open_elsewhere(dir / "other");
         others_lease = lease::Lease::take(*other, lease::Work::Prune).value();
       },
       [](const Error& e) { return e.has<control::Busy>(); }},
  };
  make_history(12);
  const repo::Snapshot last = interrupted(true);
  const std::vector<std::string> before = contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sharing.on_lease = c.once_leased;
    auto report = prune();
    store->clear();
    others_lease.reset();
    ASSERT_FALSE(report);
    EXPECT_TRUE(c.expected(report.error())) << report.error().full();
    EXPECT_EQ(contents(), before);
    ASSERT_TRUE(repo->unsettled());
    EXPECT_EQ(repo->unsettled()->first, last.id);
    EXPECT_FALSE(repo->prune_running());
  }
}

}  // namespace
}  // namespace ferrolune::retention
