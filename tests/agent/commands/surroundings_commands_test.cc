// The app's commands for networks, quiet hours and drives, through the
// dispatch table on a running agent's state: what each writes to both
// settings files, what it refuses before reading any, and what the agent
// then holds.
#include "agent/commands/surroundings_commands.h"

#include <gtest/gtest.h>

#include "agent/commands/agent_commands.h"
#include "agent/commands/reply.h"
#include "core/state/guard.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/core/state/time_zone.h"

namespace ferrolune::daemon {
namespace {

// Sends requests through the dispatch table and compares three places a change must reach:
// config.json, the accepted copy of the settings, and the groups the running state holds. The
// constructor writes both files alike first, so a later difference comes from a command or from
// the test itself. What the agent would notice by itself, such as the current network, is put into
// the state by hand. Replies are then checked for the hold that results, and the backup control
// for whether backups may run.
class SurroundingsCommands : public testing::AgentFixture {
 protected:
  SurroundingsCommands() {
    route_agent_commands(dispatcher_, state);
    EXPECT_TRUE(keychain::save_master_key(keys.master(), state->home));
    config::Config c;
    c.store = config::LocalStore{dir / "store"};
    c.sources = {dir / "docs"};
    // As a set-up leaves them: config.json and the accepted copy alike.
    EXPECT_TRUE(config::save(c, state->home));
    EXPECT_TRUE(config::save_chosen(c, keys, state->home));
  }
  json::Value answer(const json::Value& request) {
    std::string line = reply_line(request);
    // Without its last character, the line end, this is the bare request the dispatcher takes.
    return dispatcher_.answer(line.substr(0, line.size() - 1), false);
  }
  std::string error_of(const json::Value& request) {
    json::Value reply = answer(request);
    // Empty when the reply has no error, so a refusal that goes missing shows up as a mismatch
    // with the expected text.
    return reply.value("error", "");
  }
  // Read from disk on every call, so it shows what a command wrote and not what the state holds.
  config::Config settings() { return config::load_checked(state->home, nullptr).value(); }
  // The accepted settings always follow config.json.
  void expect_accepted() { EXPECT_EQ(config::load_chosen(keys, state->home), settings()); }
  // Changes only the current network; the blocked list stays as the commands left it. Tests look
  // at the hold after the next command, not right after this.
  void on_network(std::string id) {
    state->networks.update([&](NetworksGroup& n) { n.current = std::move(id); });
  }

  // Quiet hours are times of day, so the zone is fixed for as long as the fixture lives. Elsewhere
  // the fixture's 22:13 could fall outside 22:00 to 07:00.
  ferrolune::testing::Zone utc{"UTC"};
  Dispatcher dispatcher_;
};

TEST_F(SurroundingsCommands, RefusalsBeforeAnythingIsRead) {
  const config::Config before = settings();
  struct Case {
    json::Value request;
    std::string_view error;
  };
  // No network has been set in the state, so blocking has nothing to act on. An id of the wrong
  // type is refused like an absent one, and a null `end` counts as not given, which leaves half a
  // window. The last case has a well-formed id and is still refused, as no saved choice backs that
  // drive up.
  const Case cases[] = {
      {{{"cmd", "network_block"}}, kNetworkUnknown},
      {{{"cmd", "network_unblock"}}, kWhichNetwork},
      {{{"cmd", "network_unblock"}, {"id", 5}}, kWhichNetwork},
      {{{"cmd", "quiet_hours"}, {"end", "07:00"}}, kQuietHoursHalf},
      {{{"cmd", "quiet_hours"}, {"start", "22:00"}, {"end", nullptr}}, kQuietHoursHalf},
      {{{"cmd", "quiet_hours"}, {"start", "22:00"}, {"end", "22:00"}},
       "quiet hours need a different start and end. To turn them off, use `ferrolune "
       "quiet-hours off`"},
      {{{"cmd", "drive_add"}}, kWhichDrive},
      {{{"cmd", "drive_skip"}, {"id", true}}, kWhichDrive},
      {{{"cmd", "drive_notice_seen"}}, kWhichDrive},
      {{{"cmd", "drive_add"}, {"id", "drive-a"}}, kDrivesNotYet},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.request), c.error) << c.request;
  }
  // Both files are compared with the copy taken before the first request, so a refusal that wrote
  // to either one would show, whichever case did it.
  EXPECT_EQ(settings(), before);
  EXPECT_EQ(config::load_chosen(keys, state->home), before);
  EXPECT_EQ(posts(), 0u);
}

TEST_F(SurroundingsCommands, BlockingAndUnblockingTheNetworkThisIsOn) {
  on_network("net-a");
  json::Value reply = answer({{"cmd", "network_block"}, {"name", 5}});
  ASSERT_FALSE(reply.contains("error")) << reply;
  // A name that isn't a text gets a short one, to be typed back to unblock it.
  EXPECT_EQ(settings().blocked_networks,
            (std::vector<config::BlockedNetwork>{{"net-a", "network 1"}}));
  expect_accepted();
  // The network just blocked is the one in use, so the hold is already in this same reply.
  EXPECT_EQ(reply["hold"]["reason"], "blocked_network");
  EXPECT_FALSE(state->backup_control->running());

  on_network("net-b");
  ASSERT_FALSE(answer({{"cmd", "network_block"}, {"name", "Cafe"}}).contains("error"));
  // The next unnamed one takes the first number not in use.
  on_network("net-c");
  // "network 1" still belongs to net-a and "Cafe" uses up no number, so this third network becomes
  // "network 2".
  ASSERT_FALSE(answer({{"cmd", "network_block"}}).contains("error"));
  EXPECT_EQ(settings().blocked_networks.back(), (config::BlockedNetwork{"net-c", "network 2"}));
  ASSERT_FALSE(answer({{"cmd", "network_unblock"}, {"id", "net-c"}}).contains("error"));
  on_network("net-a");
  // Blocked again: renamed, and moved last.
  ASSERT_FALSE(answer({{"cmd", "network_block"}, {"name", "Home"}}).contains("error"));
  // With net-c gone the list was net-a, net-b. Blocking net-a again leaves one entry for it, with
  // the new name, after net-b.
  EXPECT_EQ(settings().blocked_networks,
            (std::vector<config::BlockedNetwork>{{"net-b", "Cafe"}, {"net-a", "Home"}}));

  reply = answer({{"cmd", "network_unblock"}, {"id", "net-a"}});
  // The network in use is no longer blocked, so the hold ends with this command, though net-b is
  // still on the list.
  EXPECT_EQ(reply["hold"], nullptr) << reply;
  EXPECT_TRUE(state->backup_control->running());
  // An id that isn't blocked still writes both files.
  ASSERT_FALSE(answer({{"cmd", "network_unblock"}, {"id", "nope"}}).contains("error"));
  EXPECT_EQ(settings().blocked_networks, (std::vector<config::BlockedNetwork>{{"net-b", "Cafe"}}));
  expect_accepted();
  // The state's list must match the file after the whole run of blocks and unblocks, or holds
  // would go by an old list.
  EXPECT_EQ(state->networks.copy().blocked, settings().blocked_networks);
}

TEST_F(SurroundingsCommands, QuietHoursOnAndOff) {
  // The end is given without its leading zero; it is accepted, and the reply shows it as "07:00".
  json::Value reply = answer({{"cmd", "quiet_hours"}, {"start", "22:00"}, {"end", "7:00"}});
  ASSERT_FALSE(reply.contains("error")) << reply;
  // Minutes since midnight: 1320 to 420. The end is smaller than the start, so the window runs
  // over midnight, and 22:13, which is 1333, lies inside.
  const config::Window window{{22 * 60}, {7 * 60}};
  EXPECT_EQ(settings().quiet_hours, window);
  EXPECT_EQ(state->quiet_hours.copy(), window);
  EXPECT_EQ(reply["quiet_hours"]["start"], "22:00");
  EXPECT_EQ(reply["quiet_hours"]["end"], "07:00");
  // 22:13 on the fixture's clock: inside them.
  EXPECT_EQ(reply["hold"]["reason"], "quiet_hours");
  expect_accepted();

  // With neither a start nor an end the request turns quiet hours off; only one of the two would
  // be refused.
  reply = answer({{"cmd", "quiet_hours"}});
  EXPECT_EQ(reply["quiet_hours"], nullptr) << reply;
  EXPECT_EQ(settings().quiet_hours, std::nullopt);
  EXPECT_EQ(state->quiet_hours.copy(), std::nullopt);
  EXPECT_TRUE(state->backup_control->running());
}

TEST_F(SurroundingsCommands, DrivesChosenAndSkipped) {
  ASSERT_FALSE(answer({{"cmd", "drive_skip"}, {"id", "drive-a"}}).contains("error"));
  // Skipping needs no earlier choice: the drive gets an entry with false. That entry doesn't let
  // the drive be added, as the next request shows.
  EXPECT_EQ(settings().drives, (std::vector<config::DriveChoice>{{"drive-a", false}}));
  EXPECT_EQ(error_of({{"cmd", "drive_add"}, {"id", "drive-a"}}), kDrivesNotYet);

  // A drive the settings back up may be confirmed; it stays once, last.
  config::Config c = settings();
  c.drives = {{"drive-b", true}, {"drive-a", false}};
  // Only config.json is saved here, so the accepted copy lags behind until the command writes it;
  // the check for both being alike further down depends on that.
  ASSERT_TRUE(config::save(c, state->home));
  // The state gets the same choices by hand, because saving the file directly doesn't go through a
  // command that would update it.
  state->drives.update([&](DrivesGroup& d) { d.choices = c.drives; });
  ASSERT_FALSE(answer({{"cmd", "drive_add"}, {"id", "drive-b"}}).contains("error"));
  // drive-b was first and is now last, with no second entry.
  EXPECT_EQ(settings().drives,
            (std::vector<config::DriveChoice>{{"drive-a", false}, {"drive-b", true}}));
  EXPECT_EQ(state->drives.copy().choices, settings().drives);
  expect_accepted();
  // The flag is read under its own mutex. It is looked at only once, after all the requests, so it
  // shows that a poke came but not from which of them.
  MutexLock lock(state->poke.mutex);
  EXPECT_TRUE(state->poke.poked);
}

TEST_F(SurroundingsCommands, ADriveNoticeSeenIsKeptInTheDrivesNote) {
  // An id no drive has still writes the note.
  const std::filesystem::path note = state->state_folder() / "drives";
  ASSERT_FALSE(answer({{"cmd", "drive_notice_seen"}, {"id", "nobody"}}).contains("error"));
  EXPECT_TRUE(std::filesystem::exists(note));
  EXPECT_EQ(posts(), 0u);

  // A second agent state that differs only in having no home folder. It needs its own dispatcher,
  // since the fixture's is already routed to the first state.
  AgentParts p = parts();
  p.home = std::nullopt;
  auto homeless = make_agent_state(std::move(p));
  Dispatcher d;
  route_agent_commands(d, homeless);
  // Written out as bare text with no line end, so nothing has to be cut off.
  json::Value reply =
      d.answer(R"({"cmd":"drive_notice_seen","id":"nobody"})", false);
  EXPECT_EQ(reply.value("error", ""), config::kNoHome);
}

}  // namespace
}  // namespace ferrolune::daemon
