// Settings put to work in the running agent: giving way to other traffic
// switched only when it changes and never for a folder store, how long
// history is kept for each store, the drive choices, and the hold that
// follows from blocked networks and quiet hours.
#include "agent/state/settings_apply.h"

#include <gtest/gtest.h>

#include "agent/state/hold.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/core/state/time_zone.h"

namespace ferrolune::daemon {
namespace {

using SettingsApply = testing::AgentFixture;

config::Config with_store(config::StoreConfig store) {
  config::Config c;
  c.store = std::move(store);
  return c;
}

TEST_F(SettingsApply, GivingWayAndHistoryFollowTheStore) {
  const config::LocalStore folder{dir / "store"};
  const config::CloudStore hosted{"https://api.example", "token"};
  const config::S3Store bucket{};
  struct Case {
    const char* what;
    config::StoreConfig store;
    bool auto_throttle, keep_forever;
    bool giving_way;
    std::optional<uint64_t> span;
    std::optional<std::filesystem::path> store_folder;
  };
  const Case cases[] = {
      {"a folder", folder, true, false, false, kHistorySeconds, folder.path},
      {"a bucket", bucket, true, false, true, kHistorySeconds, std::nullopt},
      {"the same again", bucket, true, true, true, std::nullopt, std::nullopt},
      {"the hosted storage keeps a year", hosted, true, true, true, kHistorySeconds, std::nullopt},
      {"giving way turned off", hosted, false, false, false, kHistorySeconds, std::nullopt},
      {"a folder for ever", folder, true, true, false, std::nullopt, folder.path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config::Config settings = with_store(c.store);
    settings.auto_throttle = c.auto_throttle;
    settings.keep_forever = c.keep_forever;
    settings.upload_limit_mbps = 8;
    apply_settings(*state, settings);
    EXPECT_EQ(state->backup_control->giving_way(), c.giving_way);
    EXPECT_EQ(state->auto_throttle.load(), c.giving_way);
    DrivesGroup d = state->drives.copy();
    EXPECT_EQ(d.history_span, c.span);
    EXPECT_EQ(d.store_folder, c.store_folder);
    EXPECT_EQ(state->upload_limit.load(), 1'000'000u);
  }
}

TEST_F(SettingsApply, WhatTheHoldAndTheDrivesDependOn) {
  ferrolune::testing::Zone utc("UTC");  // the fixture's clock reads 22:13
  config::Config c = with_store(config::LocalStore{dir / "store"});
  c.blocked_networks = {{"net-a", "Cafe"}};
  c.drives = {{"drive-a", true}};
  c.only_sources = true;
  c.quiet_hours = config::Window{{22 * 60}, {7 * 60}};
  apply_settings(*state, c);
  EXPECT_EQ(state->networks.copy().blocked, c.blocked_networks);
  EXPECT_EQ(state->drives.copy().choices, c.drives);
  EXPECT_TRUE(state->drives.copy().only_sources);
  EXPECT_EQ(state->quiet_hours.copy(), c.quiet_hours);
  EXPECT_EQ(state->announced_hold.copy(), "quiet_hours");
  EXPECT_FALSE(state->backup_control->running());

  c.quiet_hours.reset();
  apply_settings(*state, c);
  EXPECT_TRUE(state->backup_control->running());
  state->networks.update([](NetworksGroup& n) { n.current = "net-a"; });
  apply_settings(*state, c);
  EXPECT_EQ(state->announced_hold.copy(), "blocked_network");
}

}  // namespace
}  // namespace ferrolune::daemon
