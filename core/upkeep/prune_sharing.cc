#include "core/upkeep/prune_sharing.h"

#include "base/error_kinds.h"
#include "core/repo/lease.h"
#include "core/repo/settle.h"
#include "platform/clock.h"

namespace ferrolune::retention {
namespace {

uint64_t minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

class RepoLease final : public PruneLease {
 public:
  RepoLease(repo::Repo& repo, std::unique_ptr<lease::Lease> lease)
      : repo_(repo), lease_(std::move(lease)), renewed_(now()) {}
  void keep() override { lease_->keep(); }
  Result<void> renew() override {
    FL_CHECK(lease_->renew());
    renewed_ = now();
    return {};
  }
  bool lapsed() const override { return lease_->lapsed(); }
  uint64_t since_renewal() const override { return minus(now(), renewed_); }
  uint64_t since_write() const override { return minus(now(), lease_->written()); }
  lease::Lease* repository_lease() override { return lease_.get(); }

 private:
  // The lease clock: storage's time when it runs ahead by more than the
  // skew that counts.
  uint64_t now() const {
    return lease::own_time(repo_.clock().unix_seconds(), repo_.store()->clock_offset());
  }
  repo::Repo& repo_;
  std::unique_ptr<lease::Lease> lease_;
  uint64_t renewed_;
};

}  // namespace

std::unique_ptr<PruneLease> prune_lease(repo::Repo& repo, std::unique_ptr<lease::Lease> lease) {
  return std::make_unique<RepoLease>(repo, std::move(lease));
}

std::atomic<bool>& Sharing::pruning(repo::Repo& repo) { return repo.prune_running(); }

Result<std::unique_ptr<PruneLease>> Sharing::take_lease(repo::Repo& repo) {
  return prune_lease(repo, FL_TRY(lease::Lease::take(repo, lease::Work::Prune)));
}

Result<void> Sharing::catch_up_for_prune(repo::Repo& repo, const repo::Check& check) {
  return repo.catch_up_for_prune(check);
}

Result<void> Sharing::settle_unsettled(repo::Repo& repo, PruneLease& lease,
                                       control::Control& control) {
  lease::Lease* held = lease.repository_lease();
  if (!held) {
    if (!repo.unsettled()) return {};
    return fail(store::Internal{"the prune holds no lease in storage to settle a snapshot under"});
  }
  // A prune does not wait out a pause, and keeps its lease fresh between
  // the long steps.
  const repo::KeepGoing keep_going = [&]() -> Result<void> {
    if (!control.running()) return fail(control::Stopped{});
    lease.keep();
    return {};
  };
  // Whatever the answer, the snapshot list the prune loads next is settled.
  (void)FL_TRY(repo::settle_unsettled(repo, *held, keep_going));
  return {};
}

uint64_t Sharing::now_unix(const repo::Repo& repo) { return repo.clock().unix_seconds(); }

// The handle keeps no correction of its own clock yet.
int64_t Sharing::clock_correction(const repo::Repo&) { return 0; }

Result<repo::SideIndex> Sharing::rebuild_index(repo::Repo& repo, const repo::Check& check) {
  return repo.rebuild_index(check);
}

Result<repo::SideIndex> Sharing::side_index(repo::Repo& repo) { return repo.side_index(); }

Result<void> Sharing::adopt_side_index(repo::Repo& repo, repo::SideIndex& side,
                                       std::chrono::nanoseconds deadline) {
  return repo.adopt_side_index(side, deadline);
}

}  // namespace ferrolune::retention
