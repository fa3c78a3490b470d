// Settling a snapshot an earlier pass announced: whole, absent, or short.
#include "core/repo/settle.h"

#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/random.h"
#include "tests/core/upkeep/history.h"

namespace ferrolune::repo {
namespace {

using Settle = retention::testing::HistoryTest;

// The answer is true when nothing is announced or the announced snapshot is whole, and false when
// it is absent or short. A settled note is cleared in either case, so the cases can follow one
// another on one repository.
TEST_F(Settle, TheThreeOutcomes) {
  repo::Snapshot first = backup({{"a", retention::testing::noise(10)}}, 1'700'000'000);
  auto lease = lease::Lease::take(*repo, lease::Work::Backup).value();
  const KeepGoing go = [] { return Result<void>(); };

  EXPECT_TRUE(settle_unsettled(*repo, *lease, go).value()) << "no note";

  repo->expect_snapshot(first);
  EXPECT_TRUE(settle_unsettled(*repo, *lease, go).value()) << "whole";
  EXPECT_FALSE(repo->unsettled());

  repo::Snapshot ghost = first;
  // This id was announced but no snapshot was saved under it.
  ghost.id = hex::encode(ferrolune::random::new_id());
  ghost.seq = 2;
  repo->expect_snapshot(ghost);
  EXPECT_FALSE(settle_unsettled(*repo, *lease, go).value()) << "absent";
  EXPECT_FALSE(repo->unsettled());

  // A snapshot naming a tree that no segment records is taken back.
  repo::Snapshot broken = first;
  broken.id = hex::encode(ferrolune::random::new_id());
  broken.seq = 2;
  broken.roots[0].tree = ferrolune::random::new_id();
  // Unlike the ghost, this one really is in storage, so settling has to remove it as well as
  // answer false; the listing below checks that.
  ASSERT_TRUE(repo->save_named(broken));
  repo->expect_snapshot(broken);
  EXPECT_FALSE(settle_unsettled(*repo, *lease, go).value()) << "short";
  const std::vector<repo::Snapshot> left = repo->snapshots(false).value();
  for (const repo::Snapshot& s : left) EXPECT_NE(s.id, broken.id);
}

}  // namespace
}  // namespace ferrolune::repo
