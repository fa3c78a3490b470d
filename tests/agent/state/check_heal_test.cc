// A check that finds packs newly damaged asks the worker for a full walk,
// which alone stores their blobs again; one that finds nothing new, or only
// packs already known to be damaged, leaves the worker alone.
#include "agent/state/check_heal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/backup/watcher.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::daemon {
namespace {

class CheckHeal : public testing::AgentFixture {
 protected:
  void SetUp() override {
    watcher = watch::Watcher::make({watched.path()}, std::nullopt, {});
    ASSERT_TRUE(watcher);
    state->watcher.set(watcher);
  }
  ferrolune::testing::TempDir watched;
  std::shared_ptr<watch::Watcher> watcher;
};

Id16 pack_id(uint8_t n) {
  Id16 id{};
  id[0] = n;
  return id;
}

TEST_F(CheckHeal, OnlyPacksNewlyFoundRottenAskForAFullWalk) {
  repo->add_rotten(std::vector<Id16>{pack_id(1)});
  struct Case {
    std::string what;
    std::vector<Id16> found;  // what the check adds to the rotten set
    bool fails;
    bool full_walk;
  };
  const Case cases[] = {
      {"nothing found", {}, false, false},
      {"a pack already known rotten", {pack_id(1)}, false, false},
      {"a newly rotten pack", {pack_id(2)}, false, true},
      {"a newly rotten pack, then the check stopped", {pack_id(3)}, true, true},
  };
  for (const Case& c : cases) {
    Result<check::CheckReport> result = check_then_heal(*state, [&]() -> Result<check::CheckReport> {
      if (!c.found.empty()) repo->add_rotten(c.found);
      if (c.fails) return fail(control::Stopped{});
      return check::CheckReport{};
    });
    EXPECT_EQ(result.has_value(), !c.fails) << c.what;
    const watch::Taken taken = watcher->take();
    EXPECT_EQ(taken.poked, c.full_walk) << c.what;
    EXPECT_EQ(taken.full, c.full_walk) << c.what;
  }
}

}  // namespace
}  // namespace ferrolune::daemon
