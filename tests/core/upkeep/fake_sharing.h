// A stand-in for the sharing code under the prune: one computer, the lease
// of the test, indexes rebuilt straight from the segments in storage, and
// an adoption that replaces the handle's local index.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "core/index/segment_object.h"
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
  FakeSharing(std::filesystem::path folder, const keys::Keys& keys) : folder(folder), keys(keys) {}

  std::atomic<bool>& pruning(repo::Repo&) override { return flag; }
  Result<std::unique_ptr<PruneLease>> take_lease(repo::Repo&) override {
    ++leases_taken;
    return std::unique_ptr<PruneLease>(std::make_unique<LeaseView>(lease));
  }
  Result<void> catch_up(repo::Repo&) override { return {}; }
  Result<void> catch_up_for_prune(repo::Repo&) override { return {}; }
  Result<void> settle_unsettled(repo::Repo&, control::Control&) override { return {}; }
  int64_t clock_correction(const repo::Repo&) override { return 0; }
  uint64_t now_unix() override { return now; }

  Result<SideIndex> rebuild_index(repo::Repo& repo) override {
    SideIndex side = FL_TRY(empty());
    for (const store::ObjectInfo& info : FL_TRY(repo.store()->list(index::kSegmentPrefix))) {
      const Bytes sealed = FL_TRY(repo.store()->get(info.key));
      for (const index::SegmentPack& p : FL_TRY(index::open_segment(keys, sealed)))
        FL_CHECK(side.index->add_pack(p, true));
      side.segments.push_back(info.key.substr(index::kSegmentPrefix.size()));
    }
    FL_CHECK(side.index->commit());
    return side;
  }
  Result<SideIndex> side_index(repo::Repo&) override {
    if (on_side_index) on_side_index();
    return empty();
  }
  Result<void> adopt_side_index(repo::Repo& repo, SideIndex& side,
                                std::chrono::nanoseconds) override {
    if (adopt_busy) return fail(control::Busy{});
    FL_CHECK(side.index->merge());
    return repo.index()->adopt(*side.index);
  }

  Result<SideIndex> empty() {
    const auto at = folder / std::to_string(++made);
    SideIndex side;
    side.index = FL_TRY(index::Index::open(at));
    side.seen = std::make_unique<index::SeenSegments>(index::SeenSegments::load(at / "seen"));
    return side;
  }

  std::filesystem::path folder;
  const keys::Keys& keys;
  std::atomic<bool> flag{false};
  FakeLease lease;
  uint64_t now = 0;
  int made = 0;
  int leases_taken = 0;
  bool adopt_busy = false;
  std::function<void()> on_side_index;
};

}  // namespace ferrolune::retention::testing
