// Settings applied to the running agent: one row of settings after
// another on one state, each checked against what the agent acts on
// between passes (upload limit, giving way, networks, drives, history,
// quiet hours with the hold, the words flag).
#include "agent/state/apply_settings.h"

#include <gtest/gtest.h>

#include "agent/state/hold.h"
#include "core/state/keychain.h"
#include "core/state/state_folder.h"
#include "tests/agent/state/agent_fixture.h"

namespace ferrolune::daemon {
namespace {

// Applies settings to one agent state and reads back the groups, flags and backup control that
// steer it between passes. The rows run in order on the same state, so each one also has to undo
// what the row before it left behind, such as a limit, a hold or an empty history span. The second
// test covers plain copies and the words flag, which comes from a note in the home folder and not
// from the settings.
class ApplySettings : public testing::AgentFixture {};

config::Config base(config::StoreConfig store) {
  config::Config c;
  c.store = std::move(store);
  c.host = "h";
  return c;
}

TEST_F(ApplySettings, EachRowIsWhatTheAgentActsOn) {
  const config::LocalStore folder{"/backups", false};
  const config::CloudStore hosted{"https://api.example", "token"};
  const config::S3Store bucket{};
  // Everything but one minute of the day: the fake clock is inside it.
  const config::Window quiet{{0}, {23 * 60 + 59}};

  struct Case {
    const char* what;
    config::Config settings;
    uint64_t limit;
    bool giving_way;
    std::optional<uint64_t> history;
    std::optional<std::filesystem::path> store_folder;
    std::optional<std::string> hold;
  };
  // Starts from the base settings again each time, so a row's change doesn't reach later rows;
  // what carries over is in the agent's state alone.
  auto with = [&](config::StoreConfig store, auto change) {
    config::Config c = base(std::move(store));
    change(c);
    return c;
  };
  const Case cases[] = {
      {"a folder store never gives way", base(folder), 0, false, kHistorySeconds,
       std::filesystem::path("/backups"), std::nullopt},
      {"a bucket gives way", base(bucket), 0, true, kHistorySeconds, std::nullopt, std::nullopt},
      {"and again, the same", base(bucket), 0, true, kHistorySeconds, std::nullopt, std::nullopt},
      {"unless told not to",
       with(bucket, [](config::Config& c) { c.auto_throttle = false; }), 0, false,
       kHistorySeconds, std::nullopt, std::nullopt},
      {"kept for ever, limited",
       with(bucket, [](config::Config& c) {
         // For ever is held as an empty history span. The hosted row below sets the same flag and
         // still gets kHistorySeconds.
         c.keep_forever = true;
         // 8 megabits a second are 8'000'000 / 8 = 1'000'000 bytes a second, the unit the agent
         // holds.
         c.upload_limit_mbps = 8;
       }),
       1'000'000, true, std::nullopt, std::nullopt, std::nullopt},
      {"the hosted storage keeps a year",
       with(hosted, [](config::Config& c) { c.keep_forever = true; }), 0, true,
       kHistorySeconds, std::nullopt, std::nullopt},
      {"quiet hours hold", with(folder, [&](config::Config& c) { c.quiet_hours = quiet; }), 0,
       false, kHistorySeconds, std::filesystem::path("/backups"), "quiet_hours"},
      {"and end", base(folder), 0, false, kHistorySeconds, std::filesystem::path("/backups"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apply_settings(*state, c.settings);
    EXPECT_EQ(state->upload_limit.load(), c.limit);
    EXPECT_EQ(state->auto_throttle.load(), c.giving_way);
    // Held twice, in the state and in the backup control, and the two must not drift apart.
    EXPECT_EQ(state->backup_control->giving_way(), c.giving_way);
    DrivesGroup drives = state->drives.copy();
    EXPECT_EQ(drives.history_span, c.history);
    EXPECT_EQ(drives.store_folder, c.store_folder);
    EXPECT_EQ(state->quiet_hours.copy(), c.settings.quiet_hours);
    std::optional<HoldReason> hold = hold_reason(*state);
    EXPECT_EQ(hold ? std::optional(hold->key) : std::nullopt, c.hold);
    // The hold must reach the control, and the last row shows it let go again once quiet hours are
    // off.
    EXPECT_EQ(state->backup_control->state(),
              c.hold ? control::State::Paused : control::State::Running);
  }
}

TEST_F(ApplySettings, ListsAndFlagsAreCopied) {
  config::Config c = base(config::LocalStore{"/b", false});
  c.blocked_networks = {{"n1", "Cafe"}};
  c.drives = {{"d1", true}, {"d2", false}};
  c.only_sources = true;
  apply_settings(*state, c);
  EXPECT_EQ(state->networks.copy().blocked, c.blocked_networks);
  EXPECT_EQ(state->drives.copy().choices, c.drives);
  EXPECT_TRUE(state->drives.copy().only_sources);
  EXPECT_FALSE(state->status.copy().words_unconfirmed);

  // The words flag follows the note, for this backup's key set only.
  const config::Home home = dir / "home";
  // `home` is the folder the fixture gave the state, so the note marked here is the one
  // apply_settings looks for.
  ASSERT_TRUE(keychain::save_master_key(keys.master(), home));
  ASSERT_TRUE(config::mark_words_pending(keys, home));
  // The same settings as before, so a change in the flag comes from the note.
  apply_settings(*state, c);
  EXPECT_TRUE(state->status.copy().words_unconfirmed);
  ASSERT_TRUE(config::clear_words_pending(home));
  apply_settings(*state, c);
  EXPECT_FALSE(state->status.copy().words_unconfirmed);
}

}  // namespace
}  // namespace ferrolune::daemon
