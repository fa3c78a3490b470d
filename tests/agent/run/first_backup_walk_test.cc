// The size of a first backup: what the rules leave out is not counted but a
// folder included inside a left-out one is, files over the size limit are
// not, a root that can't be listed adds nothing; the total reaches the
// record and its note only while that first backup is still the one
// measured; a stop ends the walk with no total.
#include "agent/run/first_backup_walk.h"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/shared/agent_notes.h"
#include "base/error_kinds.h"
#include "tests/agent/state/agent_fixture.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

class SizeWalk : public testing::AgentFixture {
 protected:
  SizeWalk() {
    put("a.bin", 100);
    put("skipped/x.bin", 1000);
    put("skipped/kept/y.bin", 10);
    put("big.bin", 600);  // over the limit below
    fs::create_symlink(docs() / "a.bin", docs() / "link");
    state->first_backup.set(records::FirstBackup{.of = of, .total = {}, .done = 0});
    state->first_backup_counting.set(of);
  }
  fs::path docs() const { return dir / "home/docs"; }
  void put(const std::string& name, size_t bytes) {
    fs::create_directories((docs() / name).parent_path());
    std::ofstream(docs() / name) << std::string(bytes, 'x');
  }
  excludes::Excludes rules() const {
    return excludes::Excludes(dir / "home", {docs() / "skipped"}, {docs() / "skipped/kept"}, {},
                              {}, 500);
  }
  std::vector<fs::path> roots() const { return {docs(), dir / "home/not-there"}; }

  Id16 of{7};
  platform::FakeSleeper sleeper{clock};
};

TEST_F(SizeWalk, CountsWhatThePassWillSaveAndStoresIt) {
  excludes::Excludes r = rules();
  auto total = measure_first_backup(*state, r, roots(), of, sleeper);
  ASSERT_TRUE(total) << total.error().full();
  EXPECT_EQ(*total, 110u);

  const size_t posts_before = posts();
  first_backup_walk(*state, r, roots(), of, sleeper);
  records::FirstBackup want{.of = of, .total = 110, .done = 0};
  EXPECT_EQ(state->first_backup.copy(), want);
  EXPECT_EQ(read_first_backup(repo->state_folder()), want);
  EXPECT_FALSE(state->first_backup_counting.copy());
  EXPECT_EQ(posts(), posts_before + 1);
}

TEST_F(SizeWalk, AFirstBackupOverOrReplacedStoresNothing) {
  struct Case {
    std::string name;
    std::optional<records::FirstBackup> record;
  };
  const Case cases[] = {
      {"over", std::nullopt},
      {"replaced", records::FirstBackup{.of = Id16{9}, .total = {}, .done = 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->first_backup.set(c.record);
    excludes::Excludes r = rules();
    auto total = measure_first_backup(*state, r, roots(), of, sleeper);
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error().message(), kThatsOver);
    first_backup_walk(*state, r, roots(), of, sleeper);
    EXPECT_EQ(state->first_backup.copy(), c.record);
    EXPECT_FALSE(read_first_backup(repo->state_folder()));
  }
}

TEST_F(SizeWalk, AStopEndsTheWalkWithNoTotal) {
  state->backup_control->stop();
  excludes::Excludes r = rules();
  auto total = measure_first_backup(*state, r, roots(), of, sleeper);
  ASSERT_FALSE(total);
  EXPECT_TRUE(total.error().has<control::Stopped>());
  first_backup_walk(*state, r, roots(), of, sleeper);
  EXPECT_EQ(state->first_backup.copy(), (records::FirstBackup{.of = of, .total = {}, .done = 0}));
  EXPECT_FALSE(state->first_backup_counting.copy());
}

}  // namespace
}  // namespace ferrolune::daemon
