/*
 * Checks how a handle's note of an expected snapshot is settled: true when there is no note or the
 * snapshot is stored whole, false when it is absent or its tree is missing. The cases run in order
 * on one handle under one lease.
 */
#include "base/hex.h"
#include "base/random.h"
#include "core/backup/settle.h"
#include "tests/core/backup/pass_fixture.h"

namespace ferrolune::backup::testing {
namespace {

using Settle = PassFixture;

TEST_F(Settle, TheThreeOutcomes) {
  write("a", "a");
  repo::Snapshot first = pass(config()).value();
  auto lease = lease::Lease::take(*repo, lease::Work::Backup).value();
  const KeepGoing go = [] { return Result<void>(); };

  EXPECT_TRUE(settle_unsettled(*repo, *lease, go).value()) << "no note";

  repo->expect_snapshot(first);
  EXPECT_TRUE(settle_unsettled(*repo, *lease, go).value()) << "whole";
  EXPECT_FALSE(repo->unsettled());

  // Only the note knows this id, since the ghost is never given to save_named.
  repo::Snapshot ghost = first;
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
  // Saved first, so that false comes from the missing tree and not from absence, as with the
  // ghost.
  ASSERT_TRUE(repo->save_named(broken));
  repo->expect_snapshot(broken);
  EXPECT_FALSE(settle_unsettled(*repo, *lease, go).value()) << "short";
  // The result alone can't tell this from the absent case; the listing shows the saved snapshot is
  // gone.
  const std::vector<repo::Snapshot> left = repo->snapshots(false).value();
  for (const repo::Snapshot& s : left) EXPECT_NE(s.id, broken.id);
}

}  // namespace
}  // namespace ferrolune::backup::testing
