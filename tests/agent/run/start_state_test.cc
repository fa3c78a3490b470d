// What the start-up reads into a freshly built state from the snapshots
// storage listed: the computer a copied state folder came from, named by
// its newest snapshot, and the drives of the newest snapshot of this
// computer, which become chosen in the settings.
#include "agent/run/start_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/state/status_reply.h"
#include "agent/state/startup_state.h"
#include "base/state_names.h"
#include "core/repo/notes.h"
#include "core/state/guard.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "tests/agent/state/agent_fixture.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

repo::Snapshot snapshot(uint64_t seq, std::string install, std::string host) {
  repo::Snapshot s;
  s.seq = seq;
  s.id = fmt::format("{:064x}", seq);
  s.install = std::move(install);
  s.host = std::move(host);
  s.time_unix = 1'700'000'000 - 3600 + seq;
  return s;
}

class StartState : public testing::AgentFixture {
 protected:
  StartState() {
    EXPECT_TRUE(keychain::save_master_key(keys.master(), state->home));
    config.store = config::LocalStore{dir / "store"};
    config.sources = {dir / "docs"};
    EXPECT_TRUE(config::save(config, state->home));
    EXPECT_TRUE(config::save_chosen(config, keys, state->home));
  }
  // The state folder as another computer finds it: opened where the
  // machine id differs from the one it was made on.
  void open_as_a_copy() {
    const std::string before = repo->computer_id();
    ASSERT_TRUE(repo::write_note(repo->state_folder(), names::note::kThisMac, repo->keys(),
                                 "another-machine"));
    state.reset();
    repo.reset();
    auto opened = repo::Repo::open(store::local::open(dir / "store", false),
                                   ferrolune::testing::copy_of(keys), dir / "state", clock);
    ASSERT_TRUE(opened) << opened.error().full();
    repo = *opened;
    ASSERT_NE(repo->computer_id(), before);
    state = make_agent_state(parts());
  }
  config::Config config;
};

TEST_F(StartState, ACopyNamesTheComputerItWasCopiedFromByItsNewestSnapshot) {
  const std::string old_id = repo->computer_id();
  open_as_a_copy();
  ASSERT_TRUE(repo->copied());
  const std::vector<repo::Snapshot> listing = {
      snapshot(1, old_id, "old-name"),
      snapshot(2, "someone-else", "kitchen"),
      snapshot(3, old_id, "studio"),
      snapshot(4, "", "kitchen"),
  };
  fill_start_state(*state, config, listing);
  EXPECT_EQ(state->status.copy().copied_from_host, "studio");
  const json::Value copied = status_reply(*state).at("copied");
  EXPECT_EQ(copied.value("from_host", ""), "studio") << copied;
  EXPECT_EQ(copied.value("kind", ""), "cloned") << copied;
}

TEST_F(StartState, NoCopyOrNoSnapshotOfItLeavesTheHostUnnamed) {
  fill_start_state(*state, config, {snapshot(1, repo->computer_id(), "here")});
  EXPECT_EQ(state->status.copy().copied_from_host, std::nullopt);

  open_as_a_copy();
  fill_start_state(*state, config, {snapshot(1, "someone-else", "kitchen")});
  EXPECT_EQ(state->status.copy().copied_from_host, std::nullopt);
  EXPECT_TRUE(status_reply(*state).at("copied").at("from_host").is_null());
}

TEST_F(StartState, TheNewestSnapshotsDrivesBecomeKnownAndChosen) {
  repo::Snapshot newest = snapshot(2, repo->computer_id(), "here");
  newest.roots = {{(dir / "docs").string(), {}, std::nullopt},
                  {"/media/photos", {}, "drive-photos"},
                  {"/media/photos/raw", {}, "drive-photos"}};
  repo::Snapshot older = snapshot(1, repo->computer_id(), "here");
  older.roots = {{"/media/old", {}, "drive-old"}};
  fill_start_state(*state, config, {older, newest});

  const config::Config saved = config::load_checked(state->home, nullptr).value();
  EXPECT_EQ(saved.drives, (std::vector<config::DriveChoice>{{"drive-photos", true}}));
  EXPECT_EQ(config::load_chosen(keys, state->home), saved);
  EXPECT_EQ(state->drives.copy().choices, saved.drives);
  const json::Value drives = status_reply(*state).at("drives");
  ASSERT_EQ(drives.size(), 1u) << drives;
  EXPECT_EQ(drives[0].value("id", ""), "drive-photos") << drives;
}

}  // namespace
}  // namespace ferrolune::daemon
