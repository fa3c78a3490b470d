// Why backups are held: the order of the reasons, the quiet-hours window and
// the maker's end at their boundaries, the upload cap, the end of a pause
// asked for in minutes, the replies' form of a hold, and what applying the
// hold and pausing do to the state, the log and the notes.
#include "agent/state/hold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "agent/shared/paused_note.h"
#include "agent/state/network_identity.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/agent/state/quiet_day.h"
#include "tests/core/state/time_zone.h"

namespace ferrolune::daemon {
namespace {

using testing::AgentFixture;

// The hold as the replies write it.
std::string written(const std::optional<records::Hold>& hold) {
  return json::write_compact(json::serialize_value(hold).value());
}

using ferrolune::testing::kJan10;
using ferrolune::testing::window;
constexpr uint64_t kHour = 3600;

// Every input holds, but for the first `n` reasons, which are taken away.
HoldInputs all_but_first(size_t n, uint64_t now) {
  // Reasons are dropped from the front: at n = 2 the pause and the maker's hold are gone and heat
  // is the first left, and at n = 6 nothing holds.
  HoldInputs in;
  if (n < 1) in.pause = now + 600;
  if (n < 2) in.maker = MakerHold{"Sorry.", now + 60};
  in.conditions.thermal_serious = n < 3;
  in.conditions.expensive_network = n < 4;
  in.networks = {{{"net-a", "Home"}, {"net-b", "Cafe"}}, n < 5 ? "net-b" : "net-c"};
  if (n < 6) in.quiet_hours = window(22, 7);
  return in;
}

TEST(DecideHold, FirstMatchWinsInTheOrderOfTheReasons) {
  // Quiet hours are minutes of the local day, so the zone is fixed; elsewhere 23:00 and the times
  // in the sentences would shift.
  ferrolune::testing::Zone utc("UTC");
  const uint64_t now = kJan10 + 23 * kHour;  // inside 22:00 to 07:00
  const std::string paused = "Paused. Everything that changes gets backed up when you resume.";
  const std::string metered =
      "This network is metered, so backups are waiting for another one. Nothing needs doing.";
  // Entry n is the answer once the first n reasons are gone, so each reason is seen with the later
  // ones still holding behind it. The pause ends 600 seconds after 23:00, hence 23:10.
  const std::optional<HoldReason> want[] = {
      HoldReason{"paused", "Paused until 23:10. Backups start again by themselves.", now + 600},
      HoldReason{"stopped_by_ferrolune",
                 "Ferrolune has held backups for now. Sorry. They start again by themselves, "
                 "and restores still work.",
                 now + 60},
      HoldReason{"hot",
                 "This computer is running hot, so backups are waiting for it to cool down. Nothing "
                 "needs doing.",
                 std::nullopt},
      HoldReason{"metered_network", metered, std::nullopt},
      // Named by the matching entry, not the first one.
      HoldReason{"blocked_network",
                 "You've blocked Cafe, so backups are waiting for another network. They start "
                 "again by themselves.",
                 std::nullopt},
      // Says what holds, and what lets backups run before it ends.
      HoldReason{"quiet_hours",
                 "Quiet hours hold backups until 07:00; then they start again by themselves. "
                 "`ferrolune quiet-hours off` turns quiet hours off and lets them run now.",
                 kJan10 + 31 * kHour},
      std::nullopt,
  };
  for (size_t n = 0; n < std::size(want); ++n) {
    EXPECT_EQ(decide_hold(all_but_first(n, now), now), want[n]) << n;
  }

  HoldInputs in = all_but_first(0, now);
  // A pause without end has no end to show, so `until` is empty and the sentence speaks of
  // resuming.
  in.pause = kNoEnd;
  EXPECT_EQ(decide_hold(in, now), (HoldReason{"paused", paused, std::nullopt}));
  in = all_but_first(4, now);  // not expensive, but constrained
  in.conditions.constrained_network = true;
  EXPECT_EQ(decide_hold(in, now), (HoldReason{"metered_network", metered, std::nullopt}));
  // The maker's hold ends at its end; a network not yet told apart is not
  // blocked.
  in = all_but_first(6, now);
  in.maker = MakerHold{"Sorry.", now};
  in.networks.current.reset();
  EXPECT_EQ(decide_hold(in, now), std::nullopt);
}

TEST(DecideHold, QuietHoursFromTheirStartUpToTheirEnd) {
  ferrolune::testing::Zone utc("UTC");
  struct Case {
    std::string name;
    config::Window w;
    uint64_t now;
    std::optional<uint64_t> until;  // none: not held
  };
  // The window includes its start and excludes its end. At 22:00 the end is 07:00 the next day, 31
  // hours after the day began; at 06:59 it is 07:00 the same day, 7 hours after. Picking the wrong
  // day would put the end a day off.
  const Case cases[] = {
      {"at the end", window(22, 7), kJan10 + 7 * kHour, std::nullopt},
      {"a minute before the end", window(22, 7), kJan10 + 7 * kHour - 60, kJan10 + 7 * kHour},
      {"at the start", window(22, 7), kJan10 + 22 * kHour, kJan10 + 31 * kHour},
      {"a minute before the start", window(22, 7), kJan10 + 22 * kHour - 60, std::nullopt},
      {"inside a daytime window", window(9, 17), kJan10 + 12 * kHour, kJan10 + 17 * kHour},
      {"after a daytime window", window(9, 17), kJan10 + 17 * kHour, std::nullopt},
  };
  for (const Case& c : cases) {
    HoldInputs in;
    in.quiet_hours = c.w;
    std::optional<HoldReason> hold = decide_hold(in, c.now);
    EXPECT_EQ(hold ? hold->until : std::nullopt, c.until) << c.name;
  }
}

TEST(UploadCap, OnBatteryOrLowPowerAtMostTwoMillionBytesASecond) {
  struct Case {
    uint64_t user;
    bool slow;
    uint64_t want;
  };
  // 0 from the user means no limit, not a limit of nothing. So the cap can't be a plain minimum:
  // min(0, 2'000'000) would be 0 and lift the cap, where 2'000'000 is wanted. A user limit under
  // the cap stays, as with 1'000'000.
  const Case cases[] = {
      {5'000'000, true, 2'000'000},
      {1'000'000, true, 1'000'000},
      {0, true, 2'000'000},
      {0, false, 0},
      {5'000'000, false, 5'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upload_cap(c.user, c.slow), c.want) << c.user << " " << c.slow;
  }
}

TEST(PauseEnd, MinutesFromNowSaturatingToNoEnd) {
  const uint64_t now = 1'700'000'000;
  struct Case {
    std::optional<uint64_t> minutes;
    uint64_t want;
  };
  // Minutes become seconds and are added to now: 5 gives now + 300. Both steps can overflow and
  // both must then give no end; a wrapped product would be a small number and end the pause almost
  // at once.
  const Case cases[] = {
      {5, now + 300},
      {0, now},
      {std::nullopt, kNoEnd},
      {kNoEnd / 60, kNoEnd},          // the product fits, the sum does not
      {kNoEnd / 60 + 1, kNoEnd},      // the product itself wraps
      {kNoEnd, kNoEnd},
      {(kNoEnd - now) / 60, now + (kNoEnd - now) / 60 * 60},  // the largest that fits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pause_end(now, c.minutes), c.want) << c.minutes.value_or(0);
  }
}

TEST(HoldJson, TheRepliesFormOfAHold) {
  struct Case {
    std::optional<HoldReason> hold;
    bool settings_hold;
    std::optional<std::string> note;
    std::string want;
  };
  // A real hold wins over the settings hold and its own note is shown, so `ignored` doesn't
  // appear. The settings hold has no end, and its sentence is a fixed start with the given note
  // added, which leaves a blank at the end when there is none.
  const Case cases[] = {
      {std::nullopt, false, std::nullopt, "null"},
      {HoldReason{"paused", "P.", 42}, true, "ignored", R"({"note":"P.","reason":"paused","until":42})"},
      {HoldReason{"hot", "H.", std::nullopt}, false, std::nullopt,
       R"({"note":"H.","reason":"hot","until":null})"},
      {std::nullopt, true, "config.json needs fixing:",
       R"({"note":"Backups are waiting for this to be put right. config.json needs fixing:","reason":"settings","until":null})"},
      {std::nullopt, true, std::nullopt,
       R"({"note":"Backups are waiting for this to be put right. ","reason":"settings","until":null})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(hold_shown(c.hold, c.settings_hold, c.note)), c.want);
  }
}

class ApplyHold : public AgentFixture {
 protected:
  size_t log_lines() const {
    std::string text = log();
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  std::optional<uint64_t> pause() {
    MutexLock lock(state->pause.mutex);
    return state->pause.until;
  }
};

TEST_F(ApplyHold, AnnouncesAChangeOfReasonOnceAndNeverAChangeOfEndAlone) {
  // The computer is already on a blocked network, so a second reason waits behind the pause and
  // shows once the pause is gone.
  state->networks.set({{{"net-a", "Home"}}, "net-a"});
  const uint64_t now = clock.unix_seconds();

  set_pause(*state, now + 300);
  EXPECT_EQ(hold_reason(*state)->key, "paused");
  EXPECT_EQ(state->backup_control->state(), control::State::Paused);
  EXPECT_NE(log().find(" hold paused\n"), std::string::npos);
  EXPECT_EQ(posts(), 1u);

  // A longer pause changes only the end: nothing is logged or posted.
  set_pause(*state, now + 900);
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(log_lines(), 1u);

  // Resumed on a blocked network: the hold moves on to the network.
  set_pause(*state, std::nullopt);
  // One reason gives way to the other directly; the count of 3 lines at the end shows that no
  // `hold over` was logged in between.
  EXPECT_NE(log().find(" hold blocked_network\n"), std::string::npos);
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(state->backup_control->state(), control::State::Paused);

  state->networks.update([](NetworksGroup& n) { n.current = "net-b"; });
  apply_hold(*state);
  // The second call finds nothing new and must add neither a line nor a post.
  apply_hold(*state);
  EXPECT_NE(log().find(" hold over\n"), std::string::npos);
  EXPECT_EQ(posts(), 3u);
  EXPECT_EQ(log_lines(), 3u);
  EXPECT_EQ(state->backup_control->state(), control::State::Running);
}

TEST_F(ApplyHold, PowerReadingsAndTheNetworkIdentityComeIntoForceAtOnce) {
  state->networks.set({{{"net-a", "Home"}}, std::nullopt});
  // One reading with two effects: heat holds the backups, and the battery caps the upload speed
  // even while they are held.
  on_power_change(*state, {.on_battery = true, .low_power = false, .thermal_serious = true});
  EXPECT_EQ(hold_reason(*state)->key, "hot");
  EXPECT_EQ(state->backup_control->upload_limit(), kBatteryCap);
  on_power_change(*state, {});
  EXPECT_FALSE(hold_reason(*state));
  EXPECT_EQ(state->backup_control->upload_limit(), 0u);
  store_identity_for(*state, "net-a", state->network_generation.load());
  EXPECT_EQ(hold_reason(*state)->key, "blocked_network");
  EXPECT_EQ(state->backup_control->state(), control::State::Paused);
  store_identity_for(*state, std::nullopt, state->network_generation.load());
  EXPECT_EQ(state->backup_control->state(), control::State::Running);
  // Four changes of reason: hot, over, blocked_network, over.
  EXPECT_EQ(posts(), 4u);
}

TEST_F(ApplyHold, NothingHeldAtStartIsNotAnnounced) {
  apply_hold(*state);
  EXPECT_EQ(posts(), 0u);
  EXPECT_EQ(log(), "");
}

TEST_F(ApplyHold, AStoppedRunControlStaysStopped) {
  // Stopping is final for this control. Ending a pause sets a held control running again, and must
  // not do that to one that was stopped.
  state->backup_control->stop();
  set_pause(*state, kNoEnd);
  set_pause(*state, std::nullopt);
  EXPECT_EQ(state->backup_control->state(), control::State::Stopped);
}

TEST_F(ApplyHold, PacesUploadsWithTheBatteryCap) {
  state->upload_limit = 5'000'000;
  state->conditions.update([](ConditionsGroup& c) { c.on_battery = true; });
  apply_hold(*state);
  EXPECT_EQ(state->backup_control->upload_limit(), 2'000'000u);
  // Low power alone is enough for the cap. The user's 1'000'000 is below 2'000'000, so it is kept.
  state->conditions.update([](ConditionsGroup& c) {
    c.on_battery = false;
    c.low_power = true;
  });
  state->upload_limit = 1'000'000;
  apply_hold(*state);
  EXPECT_EQ(state->backup_control->upload_limit(), 1'000'000u);
  state->conditions.set({});
  state->upload_limit = 0;
  apply_hold(*state);
  EXPECT_EQ(state->backup_control->upload_limit(), 0u);
}

TEST_F(ApplyHold, APauseIsKeptAcrossARestartUntilResumed) {
  set_pause(*state, kNoEnd);
  // The status keeps the marker for no end as it is, while the hold reason turns it into an empty
  // end.
  EXPECT_EQ(state->status.copy().paused_until, kNoEnd);
  EXPECT_EQ(hold_reason(*state)->until, std::nullopt);
  // A year on, so a pause without end is shown not to lapse with time.
  clock.advance(std::chrono::hours(24 * 365));

  // A second state over the same folder, keys and anchor stands in for the restart; the pause can
  // only reach it through the saved note.
  auto restarted = make_agent_state(parts());
  apply_hold(*restarted);
  EXPECT_EQ(hold_reason(*restarted)->key, "paused");
  EXPECT_EQ(restarted->status.copy().paused_until, kNoEnd);

  // Resuming has to clear the saved note too, or the next start would pause again.
  set_pause(*restarted, std::nullopt);
  EXPECT_EQ(restarted->status.copy().paused_until, std::nullopt);
  auto again = make_agent_state(parts());
  EXPECT_FALSE(hold_reason(*again));
}

TEST_F(ApplyHold, SettingAPauseWakesTheTimer) {
  std::atomic<bool> woke{false};
  std::thread timer([&] {
    MutexLock lock(state->pause.mutex);
    // The condition makes either order work. If the pause is set before this thread waits, the
    // condition already holds and the wait returns at once; if after, the change has to be
    // notified, or the join below would never return.
    state->pause.changed.wait(lock, [&]() FL_NO_THREAD_SAFETY_ANALYSIS {
      // The wait calls this with the mutex held, which the thread safety analysis can't see inside
      // a lambda.
      return state->pause.until.has_value();
    });
    woke = true;
  });
  set_pause(*state, clock.unix_seconds() + 60);
  timer.join();
  EXPECT_TRUE(woke);
}

TEST_F(ApplyHold, AnOutsidePauseEndedEarlyCountsOnlyTheTimeItHeld) {
  const uint64_t now = clock.unix_seconds();
  const uint64_t end = now + 30 * 60;
  set_pause(*state, end);
  write_paused_by_others(repo->state_folder(), keys, *anchor, {{now, end}});

  // The pause that was just granted stays whole while it holds.
  set_pause(*state, end);
  EXPECT_EQ(read_paused_by_others(repo->state_folder(), keys, *anchor, now),
            (PausePairs{{now, end}}));

  // Resumed 300 seconds into 1800, the pair is cut from {now, now + 1800} to {now, now + 300}, so
  // the unused 25 minutes don't count.
  clock.advance(std::chrono::minutes(5));
  set_pause(*state, std::nullopt);
  EXPECT_EQ(read_paused_by_others(repo->state_folder(), keys, *anchor, now + 300),
            (PausePairs{{now, now + 300}}));
}

TEST_F(ApplyHold, HoldReplyFallsBackOnTheSettingsOnlyWhenNothingElseHolds) {
  EXPECT_EQ(hold_now(*state), std::nullopt);
  state->settings_hold = true;
  // No settings file at all: no note, so the sentence ends in a blank.
  EXPECT_EQ(written(hold_now(*state)),
            R"({"note":"Backups are waiting for this to be put right. ","reason":"settings","until":null})");
  // A hold with its own reason takes the place of the settings hold, which is still set.
  state->conditions.update([](ConditionsGroup& c) { c.thermal_serious = true; });
  EXPECT_EQ(hold_now(*state)->reason, "hot");
}

}  // namespace
}  // namespace ferrolune::daemon
