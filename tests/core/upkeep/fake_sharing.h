// The sharing code under the prune with the test's lease and clock: the
// catching up, rebuilding and adopting are the handle's own. The test's
// lease is kept nowhere in storage, so settling is a stand-in that refuses
// when a snapshot is actually pending, which its tests never leave.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "core/upkeep/prune_sharing.h"
#include "tests/core/upkeep/fake_lease.h"

namespace ferrolune::retention::testing {

// Hands out the test's lease under the prune's ownership.
struct LeaseView : PruneLease {
  explicit LeaseView(FakeLease& lease) : lease(lease) {}
  void keep() override { lease.keep(); }
  Result<void> renew() override { return lease.renew(); }
  bool lapsed() const override { return lease.lapsed(); }
  uint64_t since_renewal() const override { return lease.since_renewal(); }
  uint64_t since_write() const override { return lease.since_write(); }
  FakeLease& lease;
};

struct FakeSharing : Sharing {
  Result<std::unique_ptr<PruneLease>> take_lease(repo::Repo&) override {
    ++leases_taken;
    return std::unique_ptr<PruneLease>(std::make_unique<LeaseView>(lease));
  }
  Result<void> settle_unsettled(repo::Repo& repo, PruneLease&, control::Control&) override {
    if (repo.unsettled()) return fail(store::Internal{"the stand-in does not settle"});
    return {};
  }
  uint64_t now_unix(const repo::Repo&) override { return now; }
  Result<repo::SideIndex> side_index(repo::Repo& repo) override {
    if (on_side_index) on_side_index();
    return Sharing::side_index(repo);
  }
  Result<void> adopt_side_index(repo::Repo& repo, repo::SideIndex& side,
                                std::chrono::nanoseconds deadline) override {
    if (adopt_busy) return fail(control::Busy{});
    return Sharing::adopt_side_index(repo, side, deadline);
  }

  FakeLease lease;
  uint64_t now = 0;
  int leases_taken = 0;
  bool adopt_busy = false;
  std::function<void()> on_side_index;
};

}  // namespace ferrolune::retention::testing
