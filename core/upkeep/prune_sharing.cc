#include "core/upkeep/prune_sharing.h"

#include "base/error_kinds.h"
#include "platform/clock.h"

namespace ferrolune::retention {
namespace {

// Leases, catching up and index rebuilding are not built yet: every step
// that needs them fails, so a prune stops before it changes anything.
class NotBuilt final : public Sharing {
 public:
  std::atomic<bool>& pruning(repo::Repo&) override { return pruning_; }
  Result<std::unique_ptr<PruneLease>> take_lease(repo::Repo&) override {
    return missing("the prune's lease");
  }
  Result<void> catch_up(repo::Repo&) override { return missing("catching up for a prune"); }
  Result<void> catch_up_for_prune(repo::Repo&) override {
    return missing("catching up for a prune");
  }
  Result<void> settle_unsettled(repo::Repo&, control::Control&) override {
    return missing("settling an unsettled snapshot");
  }
  int64_t clock_correction(const repo::Repo&) override { return 0; }
  uint64_t now_unix() override { return platform::system_clock().unix_seconds(); }
  Result<SideIndex> rebuild_index(repo::Repo&) override { return missing("rebuilding the index"); }
  Result<SideIndex> side_index(repo::Repo&) override { return missing("a side index"); }
  Result<void> adopt_side_index(repo::Repo&, SideIndex&, std::chrono::nanoseconds) override {
    return missing("adopting a side index");
  }

 private:
  static std::unexpected<Error> missing(std::string_view what) {
    return fail(store::Internal{fmt::format("{} is not built yet", what)});
  }
  std::atomic<bool> pruning_{false};
};

}  // namespace

Sharing& shared_by_computers() {
  static NotBuilt sharing;
  return sharing;
}

}  // namespace ferrolune::retention
