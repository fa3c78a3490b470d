// What writes cut short leave behind, as a throwaway user with the real
// agent: opening the backup clears the state folder's old temporaries, and
// a prune asked of the agent clears the store's from every folder, also
// those no pass will write into again. Fresh ones may be writes still
// running, on this computer or another, and stay.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/e2e/agent_computer.h"

namespace ferrolune::testing {
namespace {

struct Planted {
  fs::path file;
  bool old;
};

void plant(const Planted& p) {
  fs::create_directories(p.file.parent_path());
  std::ofstream(p.file) << "left by a write that was cut short";
  const auto when = std::chrono::system_clock::now() -
                    (p.old ? std::chrono::hours(72) : std::chrono::minutes(5));
  const time_t t = std::chrono::system_clock::to_time_t(when);
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.file.c_str(), times, 0), 0) << p.file;
}

using Cleanup = AgentComputer;

TEST_F(Cleanup, OldTemporariesGoAtOpeningAndAtPruneFreshOnesStay) {
  const std::vector<Planted> in_state = {
      {state() / "config.tmp", true},
      {state() / "high-seq.tmp", true},
      {state() / "held-segments" / (std::string(32, 'c') + ".tmp"), true},
      {state() / "paused-until.tmp", false},
  };
  for (const Planted& p : in_state) plant(p);
  give_home_to(*user_);
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  for (const Planted& p : in_state) EXPECT_EQ(fs::exists(p.file), !p.old) << p.file;

  const std::vector<Planted> in_store = {
      {store() / "packs/hot/20" / (std::string(32, '2') + ".tmp"), true},
      {store() / "packs/hot/20" / (std::string(31, '2') + "3.tmp"), false},
      {store() / "packs/cold/ab" / (std::string(32, 'a') + ".tmp"), true},
      {store() / "index" / (std::string(32, 'e') + ".tmp"), true},
      {store() / "leases" / (std::string(32, 'f') + ".tmp"), true},
      {store() / "snapshots" / (std::string(32, 'd') + ".tmp"), false},
  };
  for (const Planted& p : in_store) plant(p);
  give_home_to(*user_);
  std::string screen;
  ASSERT_EQ(at_terminal({"prune"}, &screen), 0) << screen;
  for (const Planted& p : in_store) EXPECT_EQ(fs::exists(p.file), !p.old) << p.file;
  stop(agent);
}

}  // namespace
}  // namespace ferrolune::testing
